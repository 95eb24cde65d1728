/*
 * Follows password records from creation to verification, including recovery data, length limits
 * and damaged bytes. A record holds a page key encrypted under the password together with a
 * checksum of that key; verifying decrypts the key, compares the checksum and hands the key back
 * through an output string. Verification is stretched over tick time, so a fake tick source is
 * passed in where the real wait is not wanted. Some tests bypass verification and decrypt the
 * record's fields themselves to pin how they are stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BuildSettings.h"
#include "base/LittleEndian.h"
#include "common/TestUtil.h"
#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"
#include "crypto/SFSPassword.h"

namespace sfs {
namespace {

using testutil::ThrowMessage;

// A tick count that advances by Step on every read.
struct FakeClock {
  uint32_t now;
  uint32_t step;
  int reads = 0;
  // Static, so that it can be passed as a plain function pointer, with the clock itself travelling
  // in the void pointer. It returns the count from before the step, so after n reads the clock
  // stands at its start plus n steps, modulo 2^32.
  static uint32_t Read(void* self) {
    auto* c = static_cast<FakeClock*>(self);
    ++c->reads;
    uint32_t t = c->now;
    c->now += c->step;
    return t;
  }
};

// Verification against a fast fake clock, so that tests do not wait 256 ms per call.
bool QuickVerify(const TPasswordRecord& rec, const std::string& password, std::string& pageKey) {
  // At 64 ticks a read the count goes 1000, 1064, 1128, 1192, 1256, so 256 ticks have passed by
  // the fifth read.
  FakeClock clock{1000, 64};
  return VerifyPasswordRecordWithTicks(&rec, password, pageKey, &FakeClock::Read, &clock);
}

// Decrypts in place on a copy, which leaves the record's own bytes as they were.
std::string Decrypted(const std::string& keyText, const uint8_t* data, size_t n) {
  std::string s(reinterpret_cast<const char*>(data), n);
  TCipher_Rijndael c(keyText);
  c.DecryptBuffer(s.data(), s.data(), static_cast<int32_t>(n));
  return s;
}

// Looks at the record as raw bytes over the half-open range from..to, so the bounds are offsets
// into the struct.
bool AllZero(const TPasswordRecord& rec, size_t from, size_t to) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&rec);
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(PasswordRecordTest, RightPasswordOpensWrongDoesNot) {
  TPasswordRecord rec;
  CreatePasswordRecord(rec, "correct horse", "", "");
  std::string key1, key2, wrongKey;
  // The real clock, as callers use it.
  EXPECT_TRUE(VerifyPasswordRecord(rec, "correct horse", key1));
  EXPECT_TRUE(QuickVerify(rec, "correct horse", key2));
  ASSERT_EQ(33u, key1.size());
  EXPECT_EQ('\0', key1[32]);
  EXPECT_EQ(key1, key2);

  // The wrong passwords differ by case, by a trailing space, by being a mere prefix, and by having
  // the maximum length of 32.
  for (const std::string& wrong : {std::string("Correct horse"), std::string("correct horse "),
                                   std::string("c"), std::string(32, 'x')}) {
    EXPECT_FALSE(QuickVerify(rec, wrong, wrongKey)) << wrong;
    // A wrong password still yields a (wrong) page key of full length.
    ASSERT_EQ(33u, wrongKey.size());
    EXPECT_NE(key1, wrongKey);
  }
  EXPECT_FALSE(VerifyPasswordRecord(rec, "wrong", wrongKey));

  // The untimed key of a record just made is the verified key, and answers the same.
  std::string untimed;
  EXPECT_TRUE(PageKeyOfRecord(&rec, "correct horse", untimed));
  EXPECT_EQ(key1, untimed);
  EXPECT_FALSE(PageKeyOfRecord(&rec, "Correct horse", untimed));
  EXPECT_NE(key1, untimed);
  EXPECT_FALSE(PageKeyOfRecord(&rec, "", untimed));
}

TEST(PasswordRecordTest, PageKeyIsTheCheckedKeyBytes) {
  TPasswordRecord rec;
  CreatePasswordRecord(rec, "pw", "", "");
  std::string key;
  ASSERT_TRUE(QuickVerify(rec, "pw", key));
  // The checksum covers the 32 key bytes without the closing zero. It is 16 bits wide but compared
  // with a 32-bit field, so the upper two bytes of KeyCheck must be zero.
  EXPECT_EQ(GetLE32(rec.KeyCheck), Checksum16(0, key.data(), 32));
  EXPECT_EQ(key.substr(0, 32), Decrypted("pw", rec.EncryptedKey, 32));
  for (int i = 0; i < 32; ++i) {
    // Plain char may be signed, in which case a byte such as 200 would read as -56 and fail the
    // range test.
    uint8_t b = static_cast<uint8_t>(key[i]);
    EXPECT_TRUE(b >= 1 && b <= 254) << int(b);
  }
}

TEST(PasswordRecordTest, KeyBytesAreNeverZeroOr255AndDifferPerRecord) {
  std::string previous;
  // Forty records give 1280 key bytes. Uniform bytes would show 0 or 255 about ten times among
  // them, so a missing restriction would hardly slip through.
  for (int r = 0; r < 40; ++r) {
    TPasswordRecord rec;
    CreatePasswordRecord(rec, "p", "", "");
    std::string key;
    ASSERT_TRUE(QuickVerify(rec, "p", key));
    for (int i = 0; i < 32; ++i) {
      uint8_t b = static_cast<uint8_t>(key[i]);
      ASSERT_NE(0, b);
      ASSERT_NE(255, b);
    }
    EXPECT_NE(previous, key);
    previous = key;
  }
}

TEST(PasswordRecordTest, EmptyPasswordAnswersFalseAtOnce) {
  TPasswordRecord rec;
  CreatePasswordRecord(rec, "pw", "", "");
  // The marker text shows that an empty password returns before the output is written, and the
  // read count shows that no delay is begun.
  std::string key = "untouched";
  FakeClock clock{0, 1};
  EXPECT_FALSE(VerifyPasswordRecordWithTicks(&rec, "", key, &FakeClock::Read, &clock));
  EXPECT_EQ("untouched", key);
  EXPECT_EQ(0, clock.reads);
}

// The decisive check runs only after 256 ms of tick time, also when the count wraps.
TEST(PasswordRecordTest, VerificationSpendsTheFullDelay) {
  TPasswordRecord rec;
  CreatePasswordRecord(rec, "pw", "", "");
  // The last start lies 128 ticks before the 32-bit wrap, so the wait has to be measured by
  // unsigned subtraction; comparing against start plus 256 would end it wrongly.
  for (const uint32_t start : {0u, 5000u, 0xFFFFFF80u}) {
    for (const std::string password : {"pw", "bad"}) {
      FakeClock clock{start, 1};
      std::string key;
      EXPECT_EQ(password == "pw",
                VerifyPasswordRecordWithTicks(&rec, password, key, &FakeClock::Read, &clock));
      // Waiting 256 ticks takes a read at start and one at start + 256, which leaves the clock at
      // start + 257. From 0xFFFFFF80 that is 0x81, and the unsigned difference is still 257. Right
      // and wrong passwords both have to pay this.
      EXPECT_GE(static_cast<uint32_t>(clock.now - start), 256u + 1u)
          << "start " << start << " " << password;
    }
  }
}

TEST(PasswordRecordTest, LengthLimits) {
  TPasswordRecord rec;
  // Both limits are inclusive: 32 password bytes and 100 question bytes are accepted, while 33 and
  // 101 are refused below.
  EXPECT_NO_THROW(CreatePasswordRecord(rec, std::string(32, 'p'), std::string(100, 'q'), "a"));
  std::string key;
  EXPECT_TRUE(QuickVerify(rec, std::string(32, 'p'), key));

  struct Case {
    std::string password, question;
    const char* message;
  };
  // The last case breaks both limits and expects the password message, which fixes the order of
  // the two checks.
  const Case cases[] = {
      {std::string(33, 'p'), "", "Password length should be shorter then 32"},
      {"p", std::string(101, 'q'), "Question length should be shorter then 100"},
      {std::string(40, 'p'), std::string(101, 'q'), "Password length should be shorter then 32"},
  };
  for (const auto& c : cases) {
    // The fill pattern makes any write visible: a refused call must throw before it touches the
    // record.
    std::memset(&rec, 0x5A, sizeof rec);
    EXPECT_EQ(ThrowMessage([&] { CreatePasswordRecord(rec, c.password, c.question, "answer"); }),
              c.message);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i)
      ASSERT_EQ(0x5A, b[i]) << "record written, " << c.message;
  }
}

TEST(PasswordRecordTest, RecoveryFieldsOnlyWithQuestionAndAnswer) {
  struct Case {
    const char* question;
    const char* answer;
  };
  // A question without an answer, or the reverse, counts as no recovery data at all. Bytes 64 to
  // 67 lie in neither zero range and are not checked.
  for (const Case c : {Case{"", ""}, Case{"Pet?", ""}, Case{"", "Rex"}}) {
    TPasswordRecord rec;
    CreatePasswordRecord(rec, "pw", c.question, c.answer);
    EXPECT_TRUE(AllZero(rec, 32, 64)) << c.question << "/" << c.answer;
    EXPECT_TRUE(AllZero(rec, 68, 172)) << c.question << "/" << c.answer;
    EXPECT_FALSE(AllZero(rec, 0, 32));
  }
}

TEST(PasswordRecordTest, RecoveryFieldsHoldQuestionAndPassword) {
  TPasswordRecord rec;
  const std::string password = "my password";
  CreatePasswordRecord(rec, password, "Name of the first pet?", "Rex");

  // The question is encrypted under the build setting rather than the password, so it can be shown
  // to someone who has forgotten the password. Zeros pad it to the full 100 bytes.
  std::string question = Decrypted(tavor::settings::kQuestionKey, rec.EncryptedQuestion, 100);
  std::string expectedQuestion = "Name of the first pet?";
  expectedQuestion.resize(100, '\0');
  EXPECT_EQ(expectedQuestion, question);

  // The answer serves as the cipher key for the stored password, which is zero-padded to 32 bytes.
  // PasswordCheck covers the padded form, not just the 11 characters typed.
  std::string stored = Decrypted("Rex", rec.EncryptedPassword, 32);
  std::string expectedPassword = password;
  expectedPassword.resize(32, '\0');
  EXPECT_EQ(expectedPassword, stored);
  EXPECT_EQ(GetLE32(rec.PasswordCheck), Checksum16(0, expectedPassword.data(), 32));

  std::string key;
  EXPECT_TRUE(QuickVerify(rec, password, key));
  // The answer recovers the password but does not open the record itself.
  EXPECT_FALSE(QuickVerify(rec, "Rex", key));
}

TEST(PasswordRecordTest, DamagedRecord) {
  TPasswordRecord good;
  CreatePasswordRecord(good, "pw", "", "");
  std::string goodKey;
  ASSERT_TRUE(QuickVerify(good, "pw", goodKey));

  // A check that no 16-bit checksum can match.
  TPasswordRecord rec = good;
  rec.KeyCheck[2] ^= 0x01;
  std::string key;
  EXPECT_FALSE(QuickVerify(rec, "pw", key));
  // Only the check was altered, so the encrypted key still decrypts to the right page key although
  // the answer is false.
  EXPECT_EQ(goodKey, key);

  // A changed check value.
  rec = good;
  rec.KeyCheck[0] ^= 0x40;
  EXPECT_FALSE(QuickVerify(rec, "pw", key));

  // Damaged key bytes decrypt to another page key.
  rec = good;
  rec.EncryptedKey[5] ^= 0x10;
  // The return value is left unchecked; what counts is that a full-length key still comes out and
  // differs from the good one.
  QuickVerify(rec, "pw", key);
  ASSERT_EQ(33u, key.size());
  EXPECT_NE(goodKey, key);
}

TEST(PasswordRecordTest, QuestionKeyIsTheBuildSetting) {
  // The length is checked separately because the loop below would pass on an empty key. The loop
  // then admits only 0x21 to 0x7E, printable ASCII without the space.
  EXPECT_EQ(17u, std::strlen(tavor::settings::kQuestionKey));
  for (const char* p = tavor::settings::kQuestionKey; *p; ++p) {
    EXPECT_TRUE(*p > 0x20 && *p < 0x7F) << int(*p);
  }
}

}  // namespace
}  // namespace sfs

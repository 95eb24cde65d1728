/*
 * Builds and opens the password record. Creation draws a random key, stores its checksum, encrypts
 * it under the password and, given a question and answer, adds a recoverable copy of the password.
 * Opening decrypts the key and compares checksums in PageKeyOfRecord; the verify functions first
 * spend a fixed time on repeated decryptions, measured by a process-wide tick source that can be
 * replaced. Plain key bytes are wiped from the local buffers on success and failure alike.
 */
#include "crypto/SFSPassword.h"

#include <cstring>

#include "BuildSettings.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "crypto/SFSCipher.h"
#include "crypto/SFSHash.h"
#include "platform/Random.h"
#include "platform/Tick.h"

namespace sfs {

namespace {

constexpr int32_t kKeyBytes = 32;
// Field offsets; see docs/FORMAT.md, "Password record".
constexpr int32_t kEncryptedKeyOffset = 0;
constexpr int32_t kEncryptedPasswordOffset = 32;
constexpr int32_t kKeyCheckOffset = 64;
constexpr int32_t kPasswordCheckOffset = 68;
// The last field: 72 + 100 bytes reach exactly the 172 of kPasswordRecordSize. The offsets must
// stay in step with the members of TPasswordRecord.
constexpr int32_t kEncryptedQuestionOffset = 72;
constexpr uint32_t kVerifyMilliseconds = 256;

void SecureZero(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// 32 key bytes, each uniform over 1..254, from the cryptographic source. Bytes 254 and 255
// are drawn again rather than folded, which would favour some values.
void DrawKeyBytes(uint8_t* key) {
  uint8_t pool[64];
  int32_t have = 0;
  while (have < kKeyBytes) {
    // A pool of 64 usually yields the 32 bytes in one draw; if too many are rejected, the loop
    // draws a new pool and goes on from have.
    if (!platform::CryptoRandomBytes(pool, sizeof pool)) {
      SecureZero(pool, sizeof pool);
      throw Exception("CreatePasswordRecord - the random source failed.");
    }
    for (size_t i = 0; i < sizeof pool && have < kKeyBytes; ++i) {
      // 0 becomes 1 and 253 becomes 254, so a key byte is never zero.
      if (pool[i] < 254) key[have++] = static_cast<uint8_t>(pool[i] + 1);
    }
  }
  SecureZero(pool, sizeof pool);
}

// Works in place, and sets up a cipher from keyText for each call.
void EncryptWith(const std::string& keyText, uint8_t* data, int32_t size) {
  TCipher_Rijndael cipher(keyText);
  cipher.EncryptBuffer(data, data, size);
}

void DecryptWith(const std::string& keyText, uint8_t* data, int32_t size) {
  TCipher_Rijndael cipher(keyText);
  cipher.DecryptBuffer(data, data, size);
}

// The parameter is there only to fit the tick source signature.
uint32_t SystemTicks(void*) { return platform::TickCount(); }

// Never null, since SetPasswordTickSource puts SystemTicks in place of a null pointer; callers
// need no check.
uint32_t (*gTickSource)(void*) = &SystemTicks;
void* gTickContext = nullptr;

}  // namespace

void CreatePasswordRecord(void* Record, const std::string& Password, const std::string& Question,
                          const std::string& Answer) {
  // Both lengths are checked before anything is copied, which keeps the memcpy calls below inside
  // their fields. Exactly 32 bytes pass and fill the password field with no terminator.
  if (Password.size() > static_cast<size_t>(kMaxPasswordLength)) {
    throw Exception("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  }
  if (Question.size() > static_cast<size_t>(kMaxQuestionLength)) {
    throw Exception("Question length should be shorter then " + std::to_string(kMaxQuestionLength));
  }
  // The record is built aside and copied out only when complete, so that a failure leaves the
  // caller's bytes as they were.
  uint8_t rec[kPasswordRecordSize] = {};
  uint8_t key[kKeyBytes];
  try {
    DrawKeyBytes(key);
    // Must precede the encryption, because opening compares against the checksum of the plain key.
    PutLE32(rec + kKeyCheckOffset, static_cast<uint32_t>(Checksum16(0, key, kKeyBytes)));
    std::memcpy(rec + kEncryptedKeyOffset, key, kKeyBytes);
    EncryptWith(Password, rec + kEncryptedKeyOffset, kKeyBytes);
    // When either is empty, the recovery fields keep the zeros rec was initialised with.
    if (!Question.empty() && !Answer.empty()) {
      std::memcpy(rec + kEncryptedQuestionOffset, Question.data(), Question.size());
      std::memcpy(rec + kEncryptedPasswordOffset, Password.data(), Password.size());
      // The whole field is encrypted, zero padding included: a 5-byte question is followed by 95
      // zero bytes.
      EncryptWith(tavor::settings::kQuestionKey, rec + kEncryptedQuestionOffset,
                  kMaxQuestionLength);
      // Taken over all 32 bytes, padding included, while the password copy is still plain; the
      // next call encrypts it under the answer.
      PutLE32(
          rec + kPasswordCheckOffset,
          static_cast<uint32_t>(Checksum16(0, rec + kEncryptedPasswordOffset, kMaxPasswordLength)));
      EncryptWith(Answer, rec + kEncryptedPasswordOffset, kMaxPasswordLength);
    }
  } catch (...) {
    // An exception would skip the wiping at the end of the function, so it is done here before
    // passing the exception on.
    SecureZero(key, sizeof key);
    SecureZero(rec, sizeof rec);
    throw;
  }
  std::memcpy(Record, rec, sizeof rec);
  SecureZero(key, sizeof key);
  SecureZero(rec, sizeof rec);
}

void CreatePasswordRecord(TPasswordRecord& Record, const std::string& Password,
                          const std::string& Question, const std::string& Answer) {
  CreatePasswordRecord(static_cast<void*>(&Record), Password, Question, Answer);
}

bool VerifyPasswordRecordWithTicks(const void* Record, const std::string& Password,
                                   std::string& PageKey, uint32_t (*TickSource)(void*),
                                   void* TickContext) {
  if (Password.empty()) return false;
  const uint8_t* rec = static_cast<const uint8_t*>(Record);
  PageKey.assign(static_cast<size_t>(kPageKeyLength), '\0');
  uint8_t* key = reinterpret_cast<uint8_t*>(PageKey.data());
  std::memcpy(key, rec + kEncryptedKeyOffset, kKeyBytes);

  // Spend the fixed time before the decryption that counts, so that right and wrong passwords
  // take equally long and guessing is slow.
  const uint32_t t0 = TickSource(TickContext);
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
  // to 0x00000010 is 32 ms.
  while (static_cast<uint32_t>(TickSource(TickContext) - t0) < kVerifyMilliseconds) {
    // Each pass decrypts the output of the last, so the buffer holds no usable key after the loop.
    DecryptWith(Password, key, kKeyBytes);
    (void)Checksum16(0, key, kKeyBytes);
  }

  // Loads the encrypted key from Record afresh, so the answer doesn't depend on how many passes
  // the loop made.
  return PageKeyOfRecord(Record, Password, PageKey);
}

bool PageKeyOfRecord(const void* Record, const std::string& Password, std::string& PageKey) {
  if (Password.empty()) return false;
  const uint8_t* rec = static_cast<const uint8_t*>(Record);
  PageKey.assign(static_cast<size_t>(kPageKeyLength), '\0');
  uint8_t* key = reinterpret_cast<uint8_t*>(PageKey.data());
  std::memcpy(key, rec + kEncryptedKeyOffset, kKeyBytes);
  DecryptWith(Password, key, kKeyBytes);
  // The 16-bit checksum is widened and compared with all four stored bytes, so the upper two must
  // be zero for a match.
  bool ok = static_cast<uint32_t>(Checksum16(0, key, kKeyBytes)) == GetLE32(rec + kKeyCheckOffset);
  PageKey[kKeyBytes] = '\0';
  return ok;
}

bool VerifyPasswordRecord(const void* Record, const std::string& Password, std::string& PageKey) {
  return VerifyPasswordRecordWithTicks(Record, Password, PageKey, gTickSource, gTickContext);
}

void SetPasswordTickSource(uint32_t (*TickSource)(void*), void* TickContext) {
  // A null source also drops the context, so function and context are always replaced as a pair.
  gTickSource = TickSource ? TickSource : &SystemTicks;
  gTickContext = TickSource ? TickContext : nullptr;
}

bool VerifyPasswordRecord(const TPasswordRecord& Record, const std::string& Password,
                          std::string& PageKey) {
  return VerifyPasswordRecord(static_cast<const void*>(&Record), Password, PageKey);
}

}  // namespace sfs

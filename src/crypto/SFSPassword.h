#pragma once
// The password record: 172 bytes that let a password open a container or a file without the
// password being stored anywhere.
//
// The record holds 32 random key bytes (each 1..254) encrypted under the password and the
// 16-bit checksum of the plain key bytes. When the owner gave a recovery question and answer it
// also holds the question (encrypted under the build's question key) and a copy of the
// password (encrypted under the answer) with that copy's checksum; otherwise those fields are
// zero. Integers are little-endian.
//
//   offset  size  field
//        0    32  EncryptedKey
//       32    32  EncryptedPassword
//       64     4  KeyCheck        (Checksum16 of the plain key bytes, zero-extended)
//       68     4  PasswordCheck   (Checksum16 of the plain password field, zero-extended)
//       72   100  EncryptedQuestion
//
// Opening with a password yields the page-key text: the 32 decrypted key bytes followed by one
// zero byte (33 bytes). That text, zero byte included, keys the page ciphers.

#include <cstdint>
#include <string>

namespace sfs {

// See docs/FORMAT.md, "Password record".
inline constexpr int32_t kPasswordRecordSize = 172;
inline constexpr int32_t kMaxPasswordLength = 32;
inline constexpr int32_t kMaxQuestionLength = 100;
inline constexpr int32_t kPageKeyLength = 33;

// The record as a byte image; all fields are byte arrays, so it has no padding.
struct TPasswordRecord {
  uint8_t EncryptedKey[32];
  uint8_t EncryptedPassword[32];
  uint8_t KeyCheck[4];
  uint8_t PasswordCheck[4];
  uint8_t EncryptedQuestion[100];
};
static_assert(sizeof(TPasswordRecord) == kPasswordRecordSize, "password record must be 172 bytes");

// Builds a new record in the 172 bytes at Record. The key bytes come from the system's
// cryptographic random source. Question and answer are recorded only when both are non-empty.
// Raises Exception "Password length should be shorter then 32" or "Question length should be
// shorter then 100" for a longer password or question (the record is then left untouched), and
// Exception when the random source fails. The password must not be empty.
void CreatePasswordRecord(void* Record, const std::string& Password, const std::string& Question,
                          const std::string& Answer);
void CreatePasswordRecord(TPasswordRecord& Record, const std::string& Password,
                          const std::string& Question, const std::string& Answer);

// Answers whether Password opens the 172-byte record at Record, and sets PageKey to the 33-byte
// page-key text whatever the answer (a wrong password gives a wrong key). Every verification,
// right or wrong, lasts at least 256 ms of tick-count time, which slows down password guessing.
// An empty password answers false at once and leaves PageKey as it was.
bool VerifyPasswordRecord(const void* Record, const std::string& Password, std::string& PageKey);
bool VerifyPasswordRecord(const TPasswordRecord& Record, const std::string& Password,
                          std::string& PageKey);

// As VerifyPasswordRecord, reading the millisecond tick count from TickSource instead of the
// system clock (tests drive a fake clock through it).
bool VerifyPasswordRecordWithTicks(const void* Record, const std::string& Password,
                                   std::string& PageKey, uint32_t (*TickSource)(void*),
                                   void* TickContext);

// The page key and the answer of VerifyPasswordRecord without its fixed time: only for a record
// this process has just made with CreatePasswordRecord from the same password, where there is
// nothing to guess. Every password that comes from outside goes through VerifyPasswordRecord.
bool PageKeyOfRecord(const void* Record, const std::string& Password, std::string& PageKey);

// The clock every VerifyPasswordRecord of this process reads its ticks from; nullptr puts the
// system's tick count back. Only tests set another (a clock that runs fast, so that protected
// containers open without waiting); the floor itself stays in force.
void SetPasswordTickSource(uint32_t (*TickSource)(void*), void* TickContext);

}  // namespace sfs

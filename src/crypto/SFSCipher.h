#pragma once
// The block-cipher framework (TCipher) and Rijndael (TCipher_Rijndael), which encrypt page data
// and the secret fields of password records.
//
// A cipher is keyed from a text: the text is hashed with RIPEMD-256 and the 32-byte digest
// becomes a 256-bit Rijndael key (14 rounds, with this cipher's own 256-bit key expansion,
// which differs from FIPS-197; 16- and 24-byte raw keys given to Init give standard AES-128 and
// AES-192). Buffers of any length are encrypted in a chained mode whose initial vector depends
// only on the key (the block encryption of 16 bytes of 0xFF); a final partial block is
// enciphered with a keystream block, so the ciphertext always has the plaintext's length.
//
//   TCipher_Rijndael c(keyText);
//   c.EncryptBuffer(data, data, size);   // in place is fine
//
// Reusing a keyed cipher. Hashing the key text and expanding the key cost far more than
// enciphering one page. A caller that encrypts many buffers under one key text may key a
// cipher once and, before each buffer, call ResetChain():
//
//   TCipher_Rijndael c(keyText);          // once
//   for each buffer: c.ResetChain(); c.EncryptBuffer(buf, buf, n);   // or DecryptBuffer
//
// Every buffer then gets exactly the bytes that a fresh TCipher_Rijndael(keyText) would
// produce for it alone. Without ResetChain the chain state carries over from one call to the
// next (encrypting 16 bytes and then 16 more equals encrypting the 32 bytes in one call).
//
// Encrypting or decrypting with an object that has no key (created with an empty text, or
// after Wipe) raises ECipherException with ErrorCode() 3. A wrong key yields wrong bytes of the
// right length; the cipher detects nothing. A key longer than the largest key size is cut
// without complaint. Key material is wiped (0xAA, then 0x55, then the resting fill) on
// re-keying and destruction. One object is for one thread at a time; objects share only
// constant tables.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "crypto/SFSHash.h"

namespace sfs {

// The cipher's own failure, with an error code besides the message.
class ECipherException : public Exception {
 public:
  static constexpr int32_t kNotInitialized = 3;

  ECipherException(std::string Message, int32_t ErrorCode)
      : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// Creates the hash object that a cipher derives its keys with.
using THashClass = std::shared_ptr<THash> (*)();

// The cipher framework: key derivation, chaining state and the buffer operations. Subclasses
// supply the sizes, Init and the block transform; TCipher alone has no block transform.
class TCipher : public TProtection {
 public:
  // The values of FStateFlags.
  static constexpr uint32_t kKeyFromText = 1;  // keyed through InitKey
  static constexpr uint32_t kInitialized = 2;  // key setup finished; required to en/decrypt

  ~TCipher() override;

  // The class name, used in messages ("TCipher_Rijndael").
  virtual const char* ClassName() const { return "TCipher"; }
  // Sets or clears a bit of FStateFlags (kKeyFromText, kInitialized).
  virtual void SetStateFlag(uint32_t Bit, bool On);
  // Ends key setup: copies BlockSize() bytes of Vector into the initial vector, or, when Vector
  // is null, encrypts the initial vector in place; then starts the chain and sets kInitialized.
  virtual void FinishInit(const void* Vector);
  // Block size, largest key size and schedule size in bytes (0, 0, 0 in TCipher).
  virtual void GetSizes(int32_t& BlockSize, int32_t& MaxKeySize, int32_t& ScheduleSize) const;
  // A stored test ciphertext of the class, or nullptr.
  virtual const uint8_t* SelfTestVector() const { return nullptr; }
  // Enciphers / deciphers BlockSize() bytes in place (nothing in TCipher).
  virtual void EncryptBlock(void* /*Block*/) {}
  virtual void DecryptBlock(void* /*Block*/) {}
  // Sets the cipher up from Size raw key bytes; Vector is BlockSize() bytes or null (then the
  // default initial vector). Nothing in TCipher.
  virtual void Init(const void* /*Key*/, int32_t /*Size*/, const void* /*Vector*/) {}
  // Returns the chain to the initial vector; the next buffer operation starts a new chain.
  virtual void ResetChain();
  // Returns the object to the unkeyed state and overwrites every key-dependent buffer.
  virtual void Wipe();

  // Derives the key from a text (RIPEMD-256 of its bytes) and initialises the cipher. The
  // hash object's digest is encrypted afterwards so that it no longer holds the key.
  void InitKey(const std::string& Key, const void* Vector = nullptr);
  // Encrypt / decrypt Size bytes from Source into Dest (which may be the same buffer). Size <= 0
  // does nothing. Raise ECipherException (code 3) when the cipher is not initialised.
  void EncryptBuffer(const void* Source, void* Dest, int32_t Size);
  void DecryptBuffer(const void* Source, void* Dest, int32_t Size);
  // Encrypts Count buffers of Size bytes each, buffer i from Source[i] into Dest[i] (the same
  // buffer or apart from every other), each from a fresh chain: the bytes and the final chain
  // state are those of ResetChain(); EncryptBuffer(Source[i], Dest[i], Size) for each i in turn.
  // A subclass may work on several buffers at once. Raises as EncryptBuffer does.
  virtual void EncryptBuffers(const uint8_t* const* Source, uint8_t* const* Dest, int32_t Count,
                              int32_t Size);
  // The hash object used by InitKey, created on first use.
  THash* HashObject();

  uint8_t ChainMode() const { return FChainMode; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t MaxKeySize() const { return FMaxKeySize; }
  int32_t ScheduleSize() const { return FScheduleSize; }
  uint32_t StateFlags() const { return FStateFlags; }
  bool Initialized() const { return (FStateFlags & kInitialized) != 0; }
  const uint8_t* InitVector() const { return FInitVector.data(); }
  const uint8_t* ChainState() const { return FChainState.data(); }
  const uint8_t* Scratch() const { return FScratch.data(); }
  // The schedule area as bytes (ScheduleSize() of them).
  const uint8_t* Schedule() const { return reinterpret_cast<const uint8_t*>(FSchedule.data()); }

 protected:
  // The sizes come from the subclass (its GetSizes), since virtual calls do not reach it while
  // this base is being built. The subclass constructor keys the object when given a text.
  TCipher(int32_t BlockSize, int32_t MaxKeySize, int32_t ScheduleSize);

  // The first step of Init: clears kInitialized, wipes, and clamps Size to 0..MaxKeySize().
  void StartInit(int32_t& Size);
  void CheckInitialized() const;
  // The keystream step for a final partial block of 1 .. BlockSize() - 1 bytes.
  void EncryptTail(const uint8_t* src, uint8_t* dst, int32_t size);
  // The chained mode over Count >= 1 whole blocks from Source to Dest, advancing the chain
  // state. Each block is read before it is written, so Dest may equal Source. These versions go
  // through EncryptBlock and DecryptBlock; a subclass may replace them with a faster form that
  // gives the same bytes.
  virtual void EncryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count);
  virtual void DecryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count);

  uint8_t FChainMode = 0;
  std::shared_ptr<THash> FHashObject;
  THashClass FHashKind;
  int32_t FMaxKeySize;
  int32_t FBlockSize;
  int32_t FScheduleSize;
  std::vector<uint8_t> FScratch;
  std::vector<uint8_t> FInitVector;
  std::vector<uint8_t> FChainState;
  // The expanded key, ScheduleSize() bytes held as 32-bit words so that block transforms can
  // use it directly.
  std::vector<uint32_t> FSchedule;
  uint32_t FStateFlags = 0;
};

// Rijndael with a 128-bit block: 16-byte blocks, keys up to 32 bytes, a 480-byte schedule
// (240 bytes of encryption round keys, then 240 bytes of decryption round keys). Keys of at
// most 16 bytes run 10 rounds, at most 24 bytes 12, longer ones 14; shorter keys are padded
// with zero bytes to 16, 24 or 32.
class TCipher_Rijndael : public TCipher {
 public:
  // Password empty: an unkeyed object that refuses to encrypt or decrypt until Init or InitKey.
  // Otherwise keyed through InitKey(Password).
  explicit TCipher_Rijndael(const std::string& Password = std::string());
  ~TCipher_Rijndael() override;

  const char* ClassName() const override { return "TCipher_Rijndael"; }
  void GetSizes(int32_t& BlockSize, int32_t& MaxKeySize, int32_t& ScheduleSize) const override;
  const uint8_t* SelfTestVector() const override;
  void EncryptBlock(void* Block) override;
  void DecryptBlock(void* Block) override;
  void Init(const void* Key, int32_t Size, const void* Vector) override;

  void EncryptBuffers(const uint8_t* const* Source, uint8_t* const* Dest, int32_t Count,
                      int32_t Size) override;

  // 10, 12 or 14 once keyed.
  int32_t RoundCount() const { return FRoundCount; }

  // The forms of the block transform, narrowest first: the portable tables, the processor's
  // AES instructions on 128-bit registers (AES-NI), and on 256-bit registers (VAES).
  enum class TPath : int32_t { Portable = 0, AesNi = 1, Vaes = 2 };
  // The widest form that may be used (Vaes, the default: whatever the processor has). Every
  // form gives the same bytes; the switch is process-wide and meant for tests and
  // measurements, set while no cipher is in use.
  static void SetWidestPath(TPath Widest);
  // SetWidestPath(Vaes) when Allowed, else SetWidestPath(Portable).
  static void SetHardwareAllowed(bool Allowed);
  // The form in use: the widest the processor has, up to the one allowed.
  static TPath PathInUse();
  // True when PathInUse() is not Portable.
  static bool HardwareInUse();
  // How many buffers EncryptBuffers works on in step with the form in use (1: one at a time);
  // a call with fewer leaves part of the pipeline idle.
  static int32_t BuffersInStep();

 protected:
  // The block transform inlined into the chain loop, with the chain state held in registers.
  void EncryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count) override;
  void DecryptChainBlocks(const uint8_t* Source, uint8_t* Dest, int32_t Count) override;

 private:
  int32_t FRoundCount = 0;
};

}  // namespace sfs

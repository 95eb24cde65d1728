#pragma once
// Hashes and checksums of the container: the base class shared with the cipher,
// MD4 and RIPEMD-256 (the hash that turns every key text into a 256-bit cipher key), and
// Checksum16, the 16-bit CRC that guards pages, compressed blocks and the password record.

#include <cstdint>
#include <memory>
#include <string>

namespace sfs {

// The common base of hashes and ciphers. It carries no operations: hashes and ciphers are
// driven through their own interfaces and are never chained to one another. Hash and cipher
// objects are shared through std::shared_ptr.
class TProtection {
 public:
  TProtection() = default;
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;
};

// A message digest. Start, Update any number of times, Finish; the digest is then at Digest()
// for DigestSize() bytes. A hash may be started again after Finish for the next text.
// The destructor overwrites the digest.
class THash : public TProtection {
 public:
  THash() = default;

  // A stored digest of a known text, for self tests; nullptr in THash itself.
  virtual const uint8_t* SelfTestDigest() const { return nullptr; }
  virtual void Start() {}
  // Appends Size bytes; nothing when Size <= 0.
  virtual void Update(const void* /*Data*/, int32_t /*Size*/) {}
  virtual void Finish() {}
  virtual uint8_t* Digest() { return nullptr; }
  virtual int32_t DigestSize() const { return 0; }

  // The digest of Data as a byte string (Start, Update, Finish).
  std::string Calc(const std::string& Data);
};

// MD4 (RFC 1320), 16-byte digest. Also the base that carries the block buffering and MD-style
// padding of THash_RipeMD256.
class THash_MD4 : public THash {
 public:
  THash_MD4() = default;
  ~THash_MD4() override;

  const uint8_t* SelfTestDigest() const override;
  void Start() override;
  void Update(const void* Data, int32_t Size) override;
  void Finish() override;
  uint8_t* Digest() override { return reinterpret_cast<uint8_t*>(FDigestBytes); }
  int32_t DigestSize() const override { return 16; }

 protected:
  // The compression function over one 64-byte block, updating FState.
  virtual void HashBlock(const uint8_t* Block);

  // Message bytes fed so far. Held in 64 bits so that long inputs (benchmarks, large texts)
  // keep a correct length in the padding.
  int64_t FByteCount = 0;
  uint8_t FBlock[64] = {};
  uint32_t FState[10] = {};
  // FState as little-endian bytes, refreshed by Finish; what Digest() points at.
  uint8_t FDigestBytes[40] = {};
};

// RIPEMD-256, 32-byte digest.
class THash_RipeMD256 : public THash_MD4 {
 public:
  THash_RipeMD256() = default;

  const uint8_t* SelfTestDigest() const override;
  void Start() override;
  int32_t DigestSize() const override { return 32; }

 protected:
  void HashBlock(const uint8_t* Block) override;
};

// The CRC-16/ARC of Size bytes (reflected polynomial 0xA001, no final XOR), starting from
// Initial. Answers Initial unchanged when Data is null or Size <= 0.
uint16_t Checksum16(uint16_t Initial, const void* Data, int32_t Size);

}  // namespace sfs

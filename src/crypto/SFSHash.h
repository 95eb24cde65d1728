#pragma once
// Hashes and checksums of the container: the protection base class shared with the cipher,
// MD4 and RIPEMD-256 (the hash that turns every key text into a 256-bit cipher key), and
// Checksum16, the 16-bit CRC that guards pages, compressed blocks and the password record.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Exception.h"

namespace sfs {

class TStream;

// Raised by the protection chain (an action outside an object's action set).
class EProtection : public Exception {
 public:
  using Exception::Exception;
};

// Base of hashes and ciphers: an object that data can be passed through for one action, and
// that may pass it on to a chained object. The system never chains objects and drives ciphers
// and hashes through their own interfaces; the chain operations exist so that a hash or a
// cipher can be used uniformly where that is convenient.
//
// Action codes: 0 default, 1 encode, 2 decode, 3 scramble, 4 calculate (hashes). An object
// created here applies all five (FActionSet == 31). Hash and cipher objects are shared through
// std::shared_ptr (reference counting).
class TProtection {
 public:
  explicit TProtection(std::shared_ptr<TProtection> Chained = nullptr);
  virtual ~TProtection();
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  // Called before and after the chunks of one action; the defaults pass the call down the
  // chain.
  virtual void ActionBegin(int32_t Action);
  virtual void ActionEnd(int32_t Action);
  // Processes one chunk in place. The base passes it down the chain; subclasses do their own
  // work and then call the base.
  virtual void ProcessChunk(int32_t Action, void* Data, int32_t Size);
  // Runs Size bytes of Source into Dest (in 4,096-byte chunks) for one action.
  virtual void ProcessStream(int32_t Action, TStream& Source, TStream& Dest, int64_t Size);
  // Runs the file Source into the new file Dest.
  virtual void ProcessFile(int32_t Action, const std::string& Source, const std::string& Dest);
  // Answers the string run through the action.
  virtual std::string ProcessString(int32_t Action, const std::string& Data);
  // Copies Size bytes of Source to Dest (which may be the same) and runs them through the
  // action. Raises EProtection when Action is not in FActionSet.
  virtual void ProcessBuffer(int32_t Action, const void* Source, void* Dest, int32_t Size);

  std::shared_ptr<TProtection> Chained() const { return FChained; }
  uint32_t ActionSet() const { return FActionSet; }
  void SetActionSet(uint32_t Set) { FActionSet = Set; }

 protected:
  std::shared_ptr<TProtection> FChained;
  uint32_t FActionSet = 31;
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
  // Action 4 (calculate) feeds the chunk to Update.
  void ProcessChunk(int32_t Action, void* Data, int32_t Size) override;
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

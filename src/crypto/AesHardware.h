#pragma once
// The Rijndael round function on the processor's AES instructions, for the chained mode of
// TCipher_Rijndael: AES-NI on 128-bit registers, and where the processor has them the 256-bit
// forms (VAES, two blocks per instruction). Internal to the crypto module.
//
// The round keys are the cipher's own schedule (its 256-bit key expansion differs from the
// standard one, the rounds do not): encryption keys as expanded, decryption keys in the form of
// the equivalent inverse cipher, both as words whose byte r is row r, which is the layout the
// instructions take from memory on a little-endian machine. Every function gives exactly the
// bytes of the table-driven code in SFSCipher.cpp.
//
// Available() answers whether the processor has AES-NI; nothing else here may be called when it
// answers false. WideAvailable() answers whether it also has VAES and AVX2 with the 256-bit
// register state enabled by the operating system; the *Wide functions may be called only then.

#include <cstdint>

namespace sfs::aeshw {

bool Available();
bool WideAvailable();

// One block in place.
void EncryptBlock(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Block);

// The chained mode over Count whole blocks, advancing the 16-byte chain state Chain: C = E(P ^
// F), F ^= C. Dest may equal Source.
void EncryptChain(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain, const uint8_t* Source,
                  uint8_t* Dest, int32_t Count);
// P = D(C) ^ F, F ^= C. Dest may equal Source or overlap it in any way.
void DecryptChain(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain, const uint8_t* Source,
                  uint8_t* Dest, int32_t Count);

// Up to kMaxLanes independent chains of Count whole blocks each, chain i over Source[i] into
// Dest[i] (the same buffer or apart) with its state in Chains + 16 * i. The chains advance in
// step, so their block encryptions overlap in the pipeline.
inline constexpr int32_t kMaxLanes = 8;
void EncryptChains(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chains,
                   const uint8_t* const* Source, uint8_t* const* Dest, int32_t Lanes,
                   int32_t Count);

// DecryptChain and EncryptChains on 256-bit registers: sixteen blocks of a chain, or sixteen
// chains, in flight. The same contracts, up to kMaxWideLanes lanes.
inline constexpr int32_t kMaxWideLanes = 16;
void DecryptChainWide(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chain,
                      const uint8_t* Source, uint8_t* Dest, int32_t Count);
void EncryptChainsWide(const uint32_t* RoundKeys, int32_t Rounds, uint8_t* Chains,
                       const uint8_t* const* Source, uint8_t* const* Dest, int32_t Lanes,
                       int32_t Count);

}  // namespace sfs::aeshw

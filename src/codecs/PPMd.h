#pragma once
// PPMd variant G block codec: prediction by partial matching with information inheritance,
// secondary escape estimation, adaptive binary contexts and a carry-less range coder, with the
// model held in a fixed heap of 12-byte units that restarts from scratch when it is full.
//
// Stream format: a little-endian uint32 header 0x6000 + 16 * (memory - 1) + (order - 1)
// followed by the range-coder output; the end of the data is coded as an escape out of the
// order-0 context, so the length is not stored.
//
// Every call allocates its own heap of memory * 2^20 bytes, builds a fresh model, codes the
// whole block and releases the heap: calls share nothing and may run on several threads at
// once. Encoder and decoder take every model and allocator decision identically, so the bytes
// are those of every faithful implementation of the format.
//
// Bounds: the encoder never writes more than outputCapacity bytes and the decoder never writes
// more than outputCapacity bytes nor reads past inputSize bytes; reaching a limit ends the call
// with 0. The decoder also answers 0 for a damaged stream that leaves the model inconsistent.

#include <cstdint>

namespace sfs {

// Model orders accepted by the encoder and the decoder. Order 1 leaves the model without a
// context to learn from, so it is refused like a foreign variant.
constexpr int32_t kPpmdMinOrder = 2;
constexpr int32_t kPpmdMaxOrder = 16;
constexpr int32_t kPpmdMinMemory = 1;    // MiB
constexpr int32_t kPpmdMaxMemory = 256;  // MiB

// The form of the passes over a context's states. Every form gives the same bytes; Avx2 serves
// only where the processor has AVX2 and the operating system keeps the 256-bit registers.
enum class TPpmdPath : int32_t { Portable = 0, Avx2 = 1 };
// Calls that start from now on use Widest or a narrower form (by default the widest there is);
// the tests run the forms against each other.
void PpmdSetWidestPath(TPpmdPath Widest);
// The form a call starting now uses.
TPpmdPath PpmdPathInUse();

// The stream header for an order and a model memory in MiB.
uint32_t PpmdHeader(int32_t order, int32_t memory);

// Encodes size bytes of input into output (header included) and answers the number of bytes
// written; 0 when the order or memory is out of range, the heap cannot be allocated or the
// output would pass outputCapacity bytes.
int32_t PpmdEncode(const uint8_t* input, int32_t size, uint8_t* output, int32_t outputCapacity,
                   int32_t order, int32_t memory);

// Decodes one stream and answers the number of bytes produced; 0 when the header is not variant
// G with a supported order, the heap cannot be allocated, the data would pass outputCapacity
// bytes, the input ends before the end-of-data escape, or the stream is damaged.
int32_t PpmdDecode(const uint8_t* input, int32_t size, uint8_t* output, int32_t outputCapacity);

}  // namespace sfs

#pragma once
// Block compression dispatch: the compression method codes of the block stream, the
// uncompressed block size that goes with each code, and the two entry points that compress and
// decompress one block.
//
// Method codes (one byte, the same for every block of a stream):
//   0 stored            1 MiB        5 zlib level 9                        1.5 MiB
//   1 zlib level 1      512 KiB      6 PPMd order 3,  model memory 10 MiB  512 KiB
//   2 zlib level 5      1 MiB        7 bzip2 blockSize100k 2               512 KiB
//   3 PPMd order 5,  25 MiB  1 MiB   8 bzip2 blockSize100k 6               1 MiB
//   4 PPMd order 13, 50 MiB  1.5 MiB 9 bzip2 blockSize100k 9               1.5 MiB
// Codes 10 to 255 are invalid: both entry points refuse them.
//
// Buffer contract: every buffer handed back in outBuffer is allocated with std::malloc and is
// owned by the caller from then on, who releases it with std::free (or ReleaseBlockBuffer).
// Both entry points set outBuffer to null on entry. After a false answer outBuffer is null
// unless the failure came from the PPMd codec, whose output buffer stays handed back; a caller
// that gets false releases outBuffer only when it is not null.
//
// No exception leaves CompressBlock or DecompressBlock: codec errors answer false. Neither
// function keeps state between calls; both may run on several threads at once.

#include <cstdint>

namespace sfs {

// The uncompressed block size for a method code: 524,288 for 1, 6, 7; 1,048,576 for 0, 2, 3, 8;
// 1,572,864 for 4, 5, 9; 1,048,576 for the invalid codes 10 to 255.
int32_t BlockSizeForMethod(uint8_t method);

// The model memory in MiB a block of the method needs while it is coded, beyond its buffers:
// the PPMd model size for 3, 4 and 6, 0 for the others.
int32_t ModelMemoryForMethod(uint8_t method);

// Compresses size bytes at data with the given method. Sets outSize to 0 first; answers false
// for size 0 (any method, including 0) and for codes above 9. On success outBuffer holds
// exactly outSize bytes of compressed data (method 0: a copy of the input) and the answer is
// true (outSize > 0).
bool CompressBlock(const void* data, int32_t size, uint8_t*& outBuffer, int32_t& outSize,
                   uint8_t method);

// Decompresses size bytes at data that were compressed with the given method. On entry outSize
// holds the expected uncompressed size; an expected size below 1 or a code above 9 answers
// false at once. zlib and bzip2 grow their buffer past the expected size when the stream holds
// more, PPMd writes at most the expected size; on return outSize is the number of bytes
// produced, which the caller compares with the size it expects. Method 0 copies size bytes.
// The PPMd order and model memory come from the stream's own header, not from the code.
bool DecompressBlock(const void* data, int32_t size, uint8_t*& outBuffer, int32_t& outSize,
                     uint8_t method);

// Releases a buffer handed back by CompressBlock or DecompressBlock (null is ignored).
void ReleaseBlockBuffer(uint8_t* buffer);

}  // namespace sfs

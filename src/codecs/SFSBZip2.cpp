#include "codecs/SFSBZip2.h"

#include <bzlib.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/OutBuffer.h"

namespace sfs {
namespace {

// The library's work areas (several MiB for the larger block sizes) have the same sizes for
// every block of a method. Each thread keeps the large ones it freed and hands them out again,
// instead of giving them back to the allocator after every block: freed, they are returned to
// the system page by page and touched afresh for the next block, which with many threads costs
// more than the coding of a small block.
class TWorkAreas {
 public:
  TWorkAreas() = default;
  TWorkAreas(const TWorkAreas&) = delete;
  TWorkAreas& operator=(const TWorkAreas&) = delete;
  ~TWorkAreas() {
    for (const TArea& a : FAreas) std::free(a.Data);
  }

  void* Take(size_t size) {
    if (size < kMinKept) return std::malloc(size);
    for (TArea& a : FAreas) {
      if (!a.InUse && a.Size == size) {
        a.InUse = true;
        return a.Data;
      }
    }
    void* p = std::malloc(size);
    if (p == nullptr) return nullptr;
    if (FAreas.size() < kMaxKept) {
      FAreas.push_back({p, size, true});
    } else {
      // Full: an area of another size that is not in use makes room.
      for (TArea& a : FAreas) {
        if (a.InUse) continue;
        std::free(a.Data);
        a = {p, size, true};
        break;
      }
    }
    return p;
  }
  void Give(void* p) {
    for (TArea& a : FAreas) {
      if (a.Data == p) {
        a.InUse = false;
        return;
      }
    }
    std::free(p);
  }

 private:
  static constexpr size_t kMinKept = 64 * 1024;
  static constexpr size_t kMaxKept = 8;  // the areas of compressing and decompressing, and more
  struct TArea {
    void* Data;
    size_t Size;
    bool InUse;
  };
  std::vector<TArea> FAreas;
};

TWorkAreas& WorkAreas() {
  thread_local TWorkAreas areas;
  return areas;
}

void* BZAlloc(void*, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  return WorkAreas().Take(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void BZFree(void*, void* address) {
  if (address != nullptr) WorkAreas().Give(address);
}

// libbz2 reports internal consistency failures through a hook that must not return. The hook
// jumps back to the innermost guarded library call of this thread; only plain C frames of the
// library lie between, so nothing is skipped that needs unwinding.
thread_local std::jmp_buf* tlsGuard = nullptr;
thread_local int tlsInternalError = 0;

std::string ErrorText(const char* prefix, int code) { return prefix + std::to_string(code); }

using codec::GrownOutputSize;
using codec::TOutBuffer;

enum class TOp { CompressInit, Compress, CompressEnd, DecompressInit, Decompress, DecompressEnd };

// Runs one libbz2 call under the internal-error guard. Answers the library's result, or
// INT_MIN when the internal-error hook fired (its number is then in tlsInternalError).
// Kept free of objects with destructors between setjmp and the call.
int GuardedCall(TOp op, bz_stream* strm, int arg) {
  std::jmp_buf guard;
  std::jmp_buf* const outer = tlsGuard;
  if (setjmp(guard) != 0) {
    tlsGuard = outer;
    return INT_MIN;
  }
  tlsGuard = &guard;
  int r = 0;
  switch (op) {
    case TOp::CompressInit:
      r = BZ2_bzCompressInit(strm, arg, 0, 0);
      break;
    case TOp::Compress:
      r = BZ2_bzCompress(strm, arg);
      break;
    case TOp::CompressEnd:
      r = BZ2_bzCompressEnd(strm);
      break;
    case TOp::DecompressInit:
      r = BZ2_bzDecompressInit(strm, 0, 0);
      break;
    case TOp::Decompress:
      r = BZ2_bzDecompress(strm);
      break;
    case TOp::DecompressEnd:
      r = BZ2_bzDecompressEnd(strm);
      break;
  }
  tlsGuard = outer;
  return r;
}

int64_t TotalOut(const bz_stream& strm) {
  return (static_cast<int64_t>(strm.total_out_hi32) << 32) | strm.total_out_lo32;
}

// Raises the binding's error for a failed call, after ending the stream.
[[noreturn]] void Fail(bz_stream* strm, int r, bool compressing, bool streamOpen) {
  if (streamOpen) {
    // The end call only frees the library's state; its own result no longer matters.
    GuardedCall(compressing ? TOp::CompressEnd : TOp::DecompressEnd, strm, 0);
  }
  if (r == INT_MIN) throw EBZip2Error(ErrorText("Compression Error ", tlsInternalError));
  if (compressing) throw EBZCompressionError(ErrorText("error ", r));
  throw EBZDecompressionError(ErrorText("error ", r));
}

void HandBack(TOutBuffer& buffer, int64_t produced, uint8_t*& outBuffer, int32_t& outSize,
              bool compressing) {
  if (produced > 0 && !buffer.Resize(produced)) {
    if (compressing) throw EBZCompressionError(ErrorText("error ", BZ_MEM_ERROR));
    throw EBZDecompressionError(ErrorText("error ", BZ_MEM_ERROR));
  }
  outSize = static_cast<int32_t>(produced);
  outBuffer = buffer.Release();
}

}  // namespace

void BZip2InternalError(int errcode) {
  if (tlsGuard != nullptr) {
    tlsInternalError = errcode;
    std::longjmp(*tlsGuard, 1);
  }
  throw EBZip2Error(ErrorText("Compression Error ", errcode));
}

void BZip2CompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                         int32_t& outSize, int blockSize100k) {
  outBuffer = nullptr;
  outSize = 0;
  if (inSize < 0) throw EBZCompressionError(ErrorText("error ", BZ_PARAM_ERROR));
  const int64_t n = inSize;
  TOutBuffer buffer;
  if (!buffer.Resize(((n + n / 10 + 12) + 255) & ~int64_t{255})) {
    throw EBZCompressionError(ErrorText("error ", BZ_MEM_ERROR));
  }
  bz_stream strm;
  std::memset(&strm, 0, sizeof strm);
  strm.bzalloc = BZAlloc;
  strm.bzfree = BZFree;
  int r = GuardedCall(TOp::CompressInit, &strm, blockSize100k);
  if (r < 0) Fail(&strm, r, true, false);
  strm.next_in = static_cast<char*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<unsigned>(inSize);
  strm.next_out = reinterpret_cast<char*>(buffer.Data());
  strm.avail_out = static_cast<unsigned>(buffer.Size());
  for (;;) {
    r = GuardedCall(TOp::Compress, &strm, BZ_FINISH);
    if (r < 0) Fail(&strm, r, true, true);
    if (r == BZ_STREAM_END) break;
    const int64_t written = TotalOut(strm);
    if (!buffer.Resize(buffer.Size() + 256)) Fail(&strm, BZ_MEM_ERROR, true, true);
    strm.next_out = reinterpret_cast<char*>(buffer.Data() + written);
    strm.avail_out = static_cast<unsigned>(buffer.Size() - written);
  }
  const int64_t produced = TotalOut(strm);
  r = GuardedCall(TOp::CompressEnd, &strm, 0);
  if (r < 0) Fail(&strm, r, true, false);
  HandBack(buffer, produced, outBuffer, outSize, true);
}

void BZip2DecompressBuffer(const void* inBuffer, int32_t inSize, uint8_t*& outBuffer,
                           int32_t& outSize, int32_t outEstimate) {
  outBuffer = nullptr;
  outSize = 0;
  if (inSize < 0) throw EBZDecompressionError(ErrorText("error ", BZ_PARAM_ERROR));
  const int64_t step = (static_cast<int64_t>(inSize) + 255) & ~int64_t{255};
  TOutBuffer buffer;
  if (!buffer.Resize(outEstimate > 0 ? outEstimate : step)) {
    throw EBZDecompressionError(ErrorText("error ", BZ_MEM_ERROR));
  }
  bz_stream strm;
  std::memset(&strm, 0, sizeof strm);
  strm.bzalloc = BZAlloc;
  strm.bzfree = BZFree;
  int r = GuardedCall(TOp::DecompressInit, &strm, 0);
  if (r < 0) Fail(&strm, r, false, false);
  strm.next_in = static_cast<char*>(const_cast<void*>(inBuffer));
  strm.avail_in = static_cast<unsigned>(inSize);
  strm.next_out = reinterpret_cast<char*>(buffer.Data());
  strm.avail_out = static_cast<unsigned>(buffer.Size());
  for (;;) {
    r = GuardedCall(TOp::Decompress, &strm, 0);
    if (r < 0) Fail(&strm, r, false, true);
    if (r == BZ_STREAM_END) break;
    if (strm.avail_out > 0) {
      // libbz2 answers BZ_OK without progress once the input is used up; a stream cut short
      // would otherwise never end.
      if (strm.avail_in == 0) Fail(&strm, BZ_UNEXPECTED_EOF, false, true);
      continue;
    }
    const int64_t written = TotalOut(strm);
    if (!buffer.Resize(GrownOutputSize(buffer.Size(), step, outEstimate))) {
      Fail(&strm, BZ_MEM_ERROR, false, true);
    }
    strm.next_out = reinterpret_cast<char*>(buffer.Data() + written);
    strm.avail_out = static_cast<unsigned>(buffer.Size() - written);
  }
  const int64_t produced = TotalOut(strm);
  r = GuardedCall(TOp::DecompressEnd, &strm, 0);
  if (r < 0) Fail(&strm, r, false, false);
  HandBack(buffer, produced, outBuffer, outSize, false);
}

}  // namespace sfs

// libbz2's internal-error hooks. A library built with its standard I/O layer reports internal
// consistency failures through BZ2_bz__AssertH__fail, which would print and end the process; a
// library built without it calls bz_internal_error, which the program must supply. Both are
// routed to BZip2InternalError so the failure becomes an exception. Which form this build
// defines is chosen by CMake from the libbz2 it links.

#if defined(TAVOR_BZ2_HOOK_ASSERT)
extern "C" void BZ2_bz__AssertH__fail(int errcode) { sfs::BZip2InternalError(errcode); }
#endif

#if defined(TAVOR_BZ2_HOOK_WRAP)
// Static archive: the library's own definition stays, the linker redirects the calls made by
// the library's other objects here (-Wl,--wrap).
extern "C" void __wrap_BZ2_bz__AssertH__fail(int errcode) { sfs::BZip2InternalError(errcode); }
#endif

#if defined(TAVOR_BZ2_HOOK_INTERNAL)
extern "C" void bz_internal_error(int errcode) { sfs::BZip2InternalError(errcode); }
#endif

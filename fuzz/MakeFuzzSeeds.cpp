// Writes the seed corpus of the fuzz targets: small real containers and compressed blocks made
// by the engine itself, so that short fuzzing runs start past the signatures and checksums.
//
//   make_fuzz_seeds DIR   writes DIR/fuzz_Container, DIR/fuzz_Volume and DIR/fuzz_Decompress
//
// Container seeds: plain and protected containers, files of methods 0, 1, 3, 4 and 8, a folder
// tree a few levels deep, a file with its own password, a file of several blocks, and a folder
// entry renamed ".." (a folder that names its own parent). Volume seeds: a container as it is,
// and behind foreign bytes with a decoy part marker. Decompress seeds: one block per method in
// the target's framing (method byte, expected size - 1 as two bytes, the block).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ContainerBytes.h"
#include "base/Exception.h"
#include "codecs/SFSCompress.h"
#include "container/SFSFileStreams.h"
#include "container/SingleFileSystem.h"
#include "crypto/SFSPassword.h"

namespace fs = std::filesystem;

namespace {

uint32_t FastTicks(void*) {
  static uint32_t now = 0;
  now += 1000;
  return now;
}

// Text that compresses as real files do: repeated words with a varying counter.
std::string Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "page ", "block ", "stream ", "folder\r\n",
                                       "tavor ", "0123 ", "map ",   "free ",   "record "};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 10];
    if ((x >> 8) % 7 == 0) s += std::to_string(x % 1000);
  }
  s.resize(size);
  return s;
}

// Stores a file through a block stream of the container's default method.
void Put(sfs::TSingleFileSystem& box, const std::string& name, const std::string& data,
         const std::string& password = "") {
  sfs::TSFSFileStream s(&box, name, 0xFFFF, password);
  s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
}

// Stores a file by handle, as raw bytes without a block stream.
void PutRaw(sfs::TSingleFileSystem& box, const std::string& name, const std::string& data) {
  const int32_t h = box.FileOpen(name, 0xFFFF);
  if (h < 0) throw std::runtime_error("cannot create " + name);
  if (box.FileWrite(h, data.data(), static_cast<int32_t>(data.size())) !=
      static_cast<int32_t>(data.size()))
    throw std::runtime_error("cannot write " + name);
  box.FileClose(h);
}

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const fs::path& p, const std::string& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Builds a container at path with the given password and default method, filled by fill.
template <typename Fill>
std::string Make(const fs::path& path, const std::string& password, uint8_t method, Fill fill) {
  fs::remove(path);
  {
    sfs::TSingleFileSystem box(path.string(), 0xFFFF, password, "", "", method);
    fill(box);
  }
  return ReadAll(path);
}

void ContainerSeeds(const fs::path& work, const fs::path& out, const fs::path& volumes) {
  const fs::path tmp = work / "seed.sfs";
  // Plain: method 0, a tree four folders deep, the installer's job file.
  const std::string plain = Make(tmp, "", 0, [](sfs::TSingleFileSystem& box) {
    PutRaw(box, "\\JOB.INI", "[Job]\r\nName=Seed\r\nVersion=1\r\n");
    Put(box, "\\readme.txt", Text(3000, 1));
    box.ForceDirectories("\\a\\b\\c\\d");
    Put(box, "\\a\\one.txt", Text(200, 2));
    Put(box, "\\a\\b\\two.txt", Text(500, 3));
    Put(box, "\\a\\b\\c\\d\\deep.txt", "at the bottom\r\n");
    box.CreateDir("\\empty");
  });
  WriteAll(out / "plain.sfs", plain);
  // One file per method.
  WriteAll(out / "methods.sfs", Make(tmp, "", 0, [](sfs::TSingleFileSystem& box) {
             box.CreateDir("\\m");
             for (uint8_t m : {0, 1, 3, 4, 8}) {
               box.SetCompressionMethod(m);
               Put(box, "\\m\\method" + std::to_string(m) + ".txt", Text(2500, m + 10));
             }
           }));
  // Protected with the target's password, compressed.
  WriteAll(out / "protected.sfs",
           Make(tmp, fuzzutil::kContainerPassword, 1, [](sfs::TSingleFileSystem& box) {
             box.ForceDirectories("\\docs\\old");
             Put(box, "\\docs\\a.txt", Text(1500, 20));
             Put(box, "\\docs\\old\\b.txt", Text(700, 21));
           }));
  // A file with its own password beside an ordinary one.
  WriteAll(out / "own-password.sfs", Make(tmp, "", 1, [](sfs::TSingleFileSystem& box) {
             Put(box, "\\secret.txt", Text(1200, 30), fuzzutil::kFilePassword);
             Put(box, "\\open.txt", Text(300, 31));
           }));
  // A file of three blocks (method 1 blocks hold 524,288 bytes).
  WriteAll(out / "multi-block.sfs", Make(tmp, "", 1, [](sfs::TSingleFileSystem& box) {
             Put(box, "\\big.txt", std::string(1100000, 'x') + Text(2000, 40));
           }));
  // The folder "Q9" renamed "..": a folder that names its own parent.
  std::string dotdot = Make(tmp, "", 0, [](sfs::TSingleFileSystem& box) {
    box.ForceDirectories("\\top\\Q9\\inner");
    Put(box, "\\top\\Q9\\inner\\deep.txt", "inside\r\n");
    Put(box, "\\top\\file.txt", Text(100, 50));
  });
  const size_t at = dotdot.find(std::string("Q9\0", 3));
  if (at == std::string::npos) throw std::runtime_error("no Q9 record");
  dotdot.replace(at, 2, "..");
  fuzzutil::FixChecksums(dotdot);
  WriteAll(out / "dot-dot.sfs", dotdot);
  fs::remove(tmp);

  // Volume: the container as it is, split in the middle ...
  WriteAll(volumes / "plain", std::string(1, '\x80') + plain);
  // ... and behind foreign bytes (a stub) holding a decoy: the part marker and container
  // signature with a header whose checksum fails. All of it lands in the first part.
  std::string decoy = plain.substr(0, fuzzutil::kPartRecord + 256);
  decoy[fuzzutil::kPartRecord + 100] ^= 0x10;
  WriteAll(volumes / "embedded", std::string(1, '\xFF') + std::string("MZ stub bytes ") +
                                     Text(900, 60) + decoy + Text(300, 61) + plain);
}

void DecompressSeeds(const fs::path& out) {
  const std::string data = Text(6000, 70);
  for (uint8_t m = 0; m <= 9; ++m) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    if (!sfs::CompressBlock(data.data(), static_cast<int32_t>(data.size()), block, size, m)) {
      sfs::ReleaseBlockBuffer(block);
      continue;
    }
    const uint32_t expected = static_cast<uint32_t>(data.size()) - 1;
    std::string seed(1, static_cast<char>(m));
    seed += static_cast<char>(expected & 0xFF);
    seed += static_cast<char>(expected >> 8);
    seed.append(reinterpret_cast<const char*>(block), static_cast<size_t>(size));
    sfs::ReleaseBlockBuffer(block);
    WriteAll(out / ("method" + std::to_string(m)), seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  sfs::SetPasswordTickSource(&FastTicks, nullptr);
  try {
    const fs::path root = argv[1];
    for (const char* t : {"fuzz_Container", "fuzz_Volume", "fuzz_Decompress"})
      fs::create_directories(root / t);
    ContainerSeeds(root, root / "fuzz_Container", root / "fuzz_Volume");
    DecompressSeeds(root / "fuzz_Decompress");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}

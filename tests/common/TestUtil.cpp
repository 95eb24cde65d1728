/*
 * Implements the file, random data and process helpers that the test suites share. The temporary
 * folder and the file size limit are scoped objects: the constructor changes the system and the
 * destructor undoes it, so their lifetime decides when the effect ends. The file helpers work on
 * whole files in binary mode and throw when a file cannot be opened.
 */
#include "common/TestUtil.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/Exception.h"

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // Mixing in the counter gives two objects different seeds even if they read the same clock
  // value.
  std::mt19937_64 rng(static_cast<uint64_t>(stamp) ^ static_cast<uint64_t>(counter.fetch_add(1)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("tavor-test-" + std::to_string(rng() % 100000000));
    std::error_code ec;
    // Returns false for a folder that already exists, so success means this object created it; a
    // name clash just leads to another attempt.
    if (fs::create_directory(p, ec)) {
      FPath = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files must not keep the folder alive.
  for (auto it = fs::recursive_directory_iterator(FPath, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // Reports errors through ec instead of throwing, since an exception leaving a destructor would
  // end the process.
  fs::remove_all(FPath, ec);
}

std::string TempDir::File(const std::string& name) const {
  // An absolute name replaces the folder instead of being joined to it, so pass relative names.
  return (fs::path(FPath) / name).string();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, but str() still returns the correct empty string.
  ss << f.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PatchByte(std::string Bytes, size_t At, uint8_t Set, uint8_t Flip) {
  // Throws std::out_of_range when At is past the end, so a wrong offset cannot go unnoticed.
  char& c = Bytes.at(At);
  // With Flip 0x01, 0x41 becomes 0x40 and Set is ignored.
  c = static_cast<char>(Flip ? static_cast<uint8_t>(c) ^ Flip : Set);
  return Bytes;
}

std::string ThrowMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const sfs::Exception& e) {
    return e.Message();
  }
  return std::string();
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Takes one draw per byte, so with the same seed a shorter result is a prefix of a longer one.
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace testutil

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

testutil::FileSizeLimit::FileSizeLimit(uint64_t limit) {
  // Comes before the limit is lowered, because the signal's default action ends the process.
  FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  FOldCur = old.rlim_cur;
  FOldMax = old.rlim_max;
  rlimit lim = old;
  // Lowers only the soft limit; the hard one stays, so the destructor can raise the soft limit
  // again without privileges.
  lim.rlim_cur = static_cast<rlim_t>(limit);
  setrlimit(RLIMIT_FSIZE, &lim);
}

testutil::FileSizeLimit::~FileSizeLimit() {
  rlimit old{static_cast<rlim_t>(FOldCur), static_cast<rlim_t>(FOldMax)};
  // Lifts the limit before the old signal handler returns, the reverse of the constructor's order.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, FOldHandler);
}
#endif

#ifdef _WIN32
#include <windows.h>
std::string testutil::ExecutableDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return fs::path(std::string(buf, n)).parent_path().string();
}
#else
std::string testutil::ExecutableDir() {
  // Follows Linux's link to the running program, so the result does not depend on the current
  // directory.
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}
#endif

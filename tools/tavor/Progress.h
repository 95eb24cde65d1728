#pragma once
// A progress bar on standard error for long operations: files and bytes done, rate and time
// left. It draws only when standard error is a terminal and it is not silenced; it redraws at
// most ten times a second.

#include <chrono>
#include <cstdint>
#include <string>

namespace tavor::cli {

class TProgress {
 public:
  // Enabled: draw at all (false for -q or when standard error is no terminal).
  TProgress(bool Enabled, std::string Verb);
  ~TProgress();

  void SetTotals(int64_t Files, int64_t Bytes);
  // Reports the work done so far; Name is the entry being processed.
  void Update(int64_t FilesDone, int64_t BytesDone, const std::string& Name);
  // Clears the bar so that the next line of output starts clean.
  void Finish();
  // Writes a line (a -v listing) above the bar.
  void Line(const std::string& Text);

 private:
  void Draw(bool Force);

  bool FEnabled;
  std::string FVerb;
  int64_t FTotalFiles = 0, FTotalBytes = 0, FFiles = 0, FBytes = 0;
  std::string FName;
  bool FDrawn = false;
  std::chrono::steady_clock::time_point FStart, FLastDraw;
};

// "1.5 MiB" style sizes.
std::string HumanSize(double Bytes);

}  // namespace tavor::cli

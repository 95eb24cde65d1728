/*
 * Keeps a one-line status on standard error, rewritten in place, while ordinary output goes to
 * standard output. Update stores the counts and lets Draw decide whether to repaint; Line wipes
 * the bar, prints and repaints it. FDrawn records that a bar is on screen and needs clearing.
 * Nothing here locks, so calls must not overlap.
 */
#include "tools/tavor/Progress.h"

#include <cstdio>

#include "platform/Terminal.h"

namespace tavor::cli {

// 1536 gives "1.5 KiB"; beyond TiB the number just grows.
std::string HumanSize(double b) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (b >= 1024 && u < 4) {
    b /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", b, units[u]);
  return buf;
}

TProgress::TProgress(bool Enabled, std::string Verb)
    : FEnabled(Enabled), FVerb(std::move(Verb)), FStart(std::chrono::steady_clock::now()) {}

TProgress::~TProgress() { Finish(); }

void TProgress::SetTotals(int64_t Files, int64_t Bytes) {
  FTotalFiles = Files;
  FTotalBytes = Bytes;
}

void TProgress::Update(int64_t FilesDone, int64_t BytesDone, const std::string& Name) {
  FFiles = FilesDone;
  FBytes = BytesDone;
  FName = Name;
  Draw(false);
}

void TProgress::Draw(bool Force) {
  if (!FEnabled) return;
  auto now = std::chrono::steady_clock::now();
  // The first draw is never held back. A skipped one loses nothing, since the next reads the
  // stored counts.
  if (!Force && FDrawn && now - FLastDraw < std::chrono::milliseconds(100)) return;
  FLastDraw = now;
  const double secs = std::chrono::duration<double>(now - FStart).count();
  // Bytes measure progress; files stand in when the byte total is 0, and with neither total it
  // stays 0.
  const double frac = FTotalBytes > 0
                          ? static_cast<double>(FBytes) / FTotalBytes
                          : (FTotalFiles > 0 ? static_cast<double>(FFiles) / FTotalFiles : 0);
  // The average since construction, not the current speed.
  const double rate = secs > 0 ? FBytes / secs : 0;
  char eta[32] = "--:--";
  if (rate > 0 && FTotalBytes > FBytes) {
    int left = static_cast<int>((FTotalBytes - FBytes) / rate);
    std::snprintf(eta, sizeof eta, "%d:%02d", left / 60, left % 60);
  }
  const int width = 24;
  int filled = static_cast<int>(frac * width);
  // More bytes than announced would make width - filled negative, a huge count once cast to
  // size_t.
  if (filled > width) filled = width;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '.');
  char head[256];
  std::snprintf(head, sizeof head, "%s [%s] %3d%% %lld/%lld files %s/%s %s/s ETA %s ",
                FVerb.c_str(), bar.c_str(), static_cast<int>(frac * 100),
                static_cast<long long>(FFiles), static_cast<long long>(FTotalFiles),
                HumanSize(static_cast<double>(FBytes)).c_str(),
                HumanSize(static_cast<double>(FTotalBytes)).c_str(), HumanSize(rate).c_str(), eta);
  std::string line = head;
  const size_t cols = static_cast<size_t>(sfs::platform::TerminalWidth());
  std::string name = FName;
  if (line.size() + name.size() + 1 > cols) {
    size_t room = cols > line.size() + 4 ? cols - line.size() - 4 : 0;
    name = room > 0 && name.size() > room ? "..." + name.substr(name.size() - room)
                                          : name.substr(0, room);
  }
  line += name;
  // A full line could wrap, and "\r" would then return only to the start of its last row.
  if (line.size() >= cols) line.resize(cols - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  FDrawn = true;
}

void TProgress::Line(const std::string& Text) {
  if (FDrawn) std::fputs("\r\033[K", stderr);
  std::fprintf(stdout, "%s\n", Text.c_str());
  std::fflush(stdout);
  if (FDrawn) Draw(true);
}

void TProgress::Finish() {
  if (FEnabled && FDrawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  // A second Finish does nothing, and a later Update draws at once.
  FDrawn = false;
}

}  // namespace tavor::cli

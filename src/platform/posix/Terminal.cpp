/*
 * Tells whether a descriptor is a terminal and how wide it is, and reads a line without showing
 * it. The secret is read from /dev/tty, so prompt and input still reach the user when the standard
 * streams are redirected.
 */
#include "platform/Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace sfs::platform {

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalWidth() {
  struct winsize ws {};
  // Descriptor 2 is asked because standard output may be piped.
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool ReadSecretLine(const std::string& Prompt, std::string& Line) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  (void)!::write(fd, Prompt.data(), Prompt.size());
  struct termios old {};
  const bool haveTerm = ::tcgetattr(fd, &old) == 0;
  if (haveTerm) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line mode leaves backspace handling to the terminal.
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  Line.clear();
  bool got = false;
  char c;
  while (::read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n' || c == '\r') break;
    Line += c;
  }
  // The saved settings must go back before the close, or the user's shell would stay without echo.
  if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  // An empty line still counts as an answer; false means input ended at once.
  return got;
}

void SetBinaryStdout() {}

void SetBinaryStdin() {}

}  // namespace sfs::platform

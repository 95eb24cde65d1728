/*
 * Answers questions about the console, reads a line without showing it, and switches the standard
 * streams to binary.
 */
#include "platform/Terminal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace sfs::platform {

bool IsTerminal(int fd) { return _isatty(fd) != 0; }

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Asks about stderr, so the width is still found when stdout is redirected. Columns 0 to 119
  // give 120.
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

bool ReadSecretLine(const std::string& Prompt, std::string& Line) {
  // CONIN$ reaches the keyboard even when stdin is redirected; changing the console mode needs
  // write access too.
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  std::fputs(Prompt.c_str(), stderr);
  std::fflush(stderr);
  DWORD mode = 0;
  GetConsoleMode(in, &mode);
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  Line.clear();
  // Tells an empty line, which gives true, from input that ended before a single character.
  bool got = false;
  char c;
  DWORD n;
  while (ReadFile(in, &c, 1, &n, nullptr) && n == 1) {
    got = true;
    if (c == '\n') break;
    if (c != '\r') Line += c;
  }
  SetConsoleMode(in, mode);
  CloseHandle(in);
  std::fputs("\n", stderr);
  return got;
}

// Text mode would turn each "\n" written into "\r\n" and damage binary data.
void SetBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

void SetBinaryStdin() { _setmode(_fileno(stdin), _O_BINARY); }

}  // namespace sfs::platform

#pragma once
// The process's terminal: whether a standard stream is one, its width, reading a line without
// echo (for passwords), and switching standard output to binary mode.

#include <string>

namespace sfs::platform {

// fd: 0 standard input, 1 standard output, 2 standard error.
bool IsTerminal(int fd);
// Columns of the terminal on standard error; 80 when unknown.
int TerminalWidth();
// Shows Prompt on standard error and reads one line from the terminal without echoing it.
// False when there is no terminal or input ended.
bool ReadSecretLine(const std::string& Prompt, std::string& Line);
// Standard output (input) carries bytes as they are (no newline translation).
void SetBinaryStdout();
void SetBinaryStdin();

}  // namespace sfs::platform

#pragma once
// The general exception class of the system and the helpers that build its messages.
//
// Every fault or misuse raised by the container engine, the codecs, the cipher and the
// installer is an Exception (or a subclass) carrying a human-readable message. Messages follow
// the house style "Class.Operation - what is wrong."; file names inside them are quoted with
// QuoteName.

#include <exception>
#include <string>

namespace sfs {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

// Returns s in double quotes with embedded double quotes doubled: a"b -> "a""b".
std::string QuoteName(const std::string& s);

}  // namespace sfs

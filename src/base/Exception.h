#pragma once
// The general exception class of the system and the helpers that build its messages.
//
// Every fault or misuse raised by the container engine, the codecs, the cipher and the
// installer is an Exception (or a subclass) carrying a human-readable message. Messages follow
// the house style "Class.Operation - what is wrong."; file names inside them are quoted with
// QuoteName.
//
// A failure that callers must tell apart also carries a kind (and, for a refused operating
// system call, the system's error code): callers switch on Kind(), never on the message.

#include <cstdint>
#include <exception>
#include <string>

namespace sfs {

enum class TFailureKind : uint8_t {
  General,        // a fault or misuse with nothing more to tell
  NotFound,       // the container file does not exist
  NotContainer,   // the file holds no container (no valid header anywhere in it)
  WrongPassword,  // the container password is wrong
  Damaged,        // the container's bytes break the format: checksum, chain, record, block
  NoFreeSpace,    // no page could be allocated, or the disk is full
  InUse,          // the file (or the container) is in use by someone else
  IOError,        // the operating system refused a call; OSError() holds its code
  BadName,        // a name this system cannot give a file (reserved, or with a forbidden character)
  Interrupted,    // a change of the container was cut short; its rollback journal awaits
};

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, TFailureKind kind = TFailureKind::General,
                     int32_t osError = 0)
      : FMessage(std::move(message)), FKind(kind), FOSError(osError) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  TFailureKind Kind() const noexcept { return FKind; }
  // The operating system's error code for IOError (and for a full disk when it is known).
  int32_t OSError() const noexcept { return FOSError; }

 private:
  std::string FMessage;
  TFailureKind FKind;
  int32_t FOSError;
};

// The kind of any exception: Kind() for ours, General for the rest.
TFailureKind FailureKindOf(const std::exception& e);

// Returns s in double quotes with embedded double quotes doubled: a"b -> "a""b".
std::string QuoteName(const std::string& s);

}  // namespace sfs

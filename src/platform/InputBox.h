#pragma once
// The modal text prompt of the platform: a caption, a prompt line and an edit field.
//
// The container object asks for a file's password through InputQuery when its caller has not
// assigned a password handler. The prompt itself belongs to whoever owns a window: the
// installer installs its own handler with SetInputQueryHandler at start-up. Until a handler is
// installed (a command-line tool, a test, a POSIX build without a window) InputQuery answers
// "cancelled" at once and leaves Value unchanged.
//
// Contract: InputQuery runs the handler synchronously on the calling thread. On true the user
// confirmed and Value holds the entered text; on false the user cancelled and Value must not be
// used. Installing an empty handler restores the default.

#include <functional>
#include <string>

namespace sfs::platform {

using InputQueryHandler =
    std::function<bool(const std::string& Caption, const std::string& Prompt, std::string& Value)>;

// Replaces the process-wide prompt handler; answers the one it replaced.
InputQueryHandler SetInputQueryHandler(InputQueryHandler handler);

// Shows the prompt: Value in = initial text, out = the text entered when confirmed.
bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

}  // namespace sfs::platform

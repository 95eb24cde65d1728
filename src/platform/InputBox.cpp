#include "platform/InputBox.h"

#include <utility>

namespace sfs::platform {

namespace {
InputQueryHandler& currentHandler() {
  static InputQueryHandler handler;
  return handler;
}
}  // namespace

InputQueryHandler SetInputQueryHandler(InputQueryHandler handler) {
  return std::exchange(currentHandler(), std::move(handler));
}

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  const InputQueryHandler& handler = currentHandler();
  // Without a window nobody can answer: behave as if the user cancelled.
  if (!handler) return false;
  return handler(Caption, Prompt, Value);
}

}  // namespace sfs::platform

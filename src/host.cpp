#include "host.hpp"

#include <cstdlib>

namespace host {

namespace {

Host* replaced_by = nullptr;

}  // namespace

Host& current() {
  return replaced_by ? *replaced_by : system();
}

Host* use(Host* replacement) {
  Host* before = replaced_by;
  replaced_by = replacement;
  return before;
}

void internal_error(const std::string& what) {
  const std::string text = "vantrel: internal error: " + what + "\n";
  system().write(2, text.data(), text.size());
  std::abort();
}

}  // namespace host

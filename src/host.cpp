#include "host.hpp"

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

}  // namespace host

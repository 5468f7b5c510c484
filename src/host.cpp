/*
 * Each host lookup reads one switchable pointer afresh.
 */
#include "host.hpp"

namespace host {

namespace {

// Not owned; must outlive its use.
Host* replaced_by = nullptr;

}  // namespace

Host& current() {
  return replaced_by ? *replaced_by : system();
}

void use(Host* replacement) {
  replaced_by = replacement;
}

}  // namespace host

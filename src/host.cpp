#include "host.hpp"

namespace {

Host* replaced_by = nullptr;

}  // namespace

Host& host() {
  return replaced_by ? *replaced_by : system_host();
}

void use_host(Host* replacement) {
  replaced_by = replacement;
}

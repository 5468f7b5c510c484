// Which scan a run takes. The processor is asked here, in code built for
// any x86-64, and never in a kind's own source.
#include "scan.hpp"

#include <cstring>

namespace scan {

namespace narrow {
extern const Kind kind;
bool runs_here() {
  return true;
}
}  // namespace narrow

#ifdef VANTREL_SCAN_AVX2
namespace avx2 {
extern const Kind kind;
// The processor's word, and the system's that it keeps the 32-byte
// registers, as the compiler's library reads them.
bool runs_here() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace avx2
#endif

namespace {

const Kind* chosen = nullptr;

}  // namespace

std::vector<const Kind*> kinds() {
  std::vector<const Kind*> all{&narrow::kind};
#ifdef VANTREL_SCAN_AVX2
  all.push_back(&avx2::kind);
#endif
  return all;
}

const Kind& offered() {
  const Kind* widest = &narrow::kind;
  for (const Kind* kind : kinds()) {
    if (!kind->runs_here())
      continue;
#ifdef VANTREL_SCAN_FORCED
    if (std::strcmp(kind->name, VANTREL_SCAN_FORCED) == 0)
      return *kind;
#endif
    widest = kind;
  }
  return *widest;
}

const Kind& in_use() {
  if (!chosen)
    chosen = &offered();
  return *chosen;
}

void use(const Kind& kind) {
  chosen = &kind;
}

}  // namespace scan

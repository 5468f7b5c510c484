// The main of the tests of the code that scans bytes: `--scan=KIND` runs
// them with that kind of scan. Where this processor cannot run it, none
// runs, and the run says that it skipped them and why, as a skipped test
// says it (which CTest reads).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "scan.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* option = "--scan=";
    if (std::strncmp(argv[i], option, std::strlen(option)) != 0)
      continue;
    const char* name = argv[i] + std::strlen(option);
    const scan::Kind* chosen = nullptr;
    for (const scan::Kind* kind : scan::kinds())
      if (std::strcmp(kind->name, name) == 0)
        chosen = kind;
    if (!chosen) {
      std::fprintf(stderr, "this build has no %s scans\n", name);
      return 2;
    }
    if (!chosen->runs_here()) {
      std::printf("[  SKIPPED ] this processor cannot run the %s scans\n", name);
      return 0;
    }
    scan::use(*chosen);
  }
  return RUN_ALL_TESTS();
}

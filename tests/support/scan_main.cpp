// The main of the tests of the code that scans bytes: `--scan=KIND` runs
// them with that kind of scan. Where this processor cannot run it, every
// test skips and says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "scan.hpp"

namespace {

class Unavailable : public ::testing::Environment {
 public:
  explicit Unavailable(std::string name) : name_(std::move(name)) {}
  void SetUp() override { GTEST_SKIP() << "this processor cannot run the " << name_ << " scans"; }

 private:
  std::string name_;
};

}  // namespace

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
    if (chosen->runs_here()) {
      scan::use(*chosen);
    } else {
      std::fprintf(stderr, "Skipped: this processor cannot run the %s scans\n", name);
      ::testing::AddGlobalTestEnvironment(new Unavailable(name));
    }
  }
  return RUN_ALL_TESTS();
}

// The host's decision to end a run waiting for a key: only in a console
// window of the program's own, as Explorer opens one for a map dropped on
// the Windows program, which would close with the report in it.
#include "host.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"

namespace {

TEST(Host, ARunWaitsForAKeyOnlyInAConsoleWindowOfItsOwn) {
  struct Case {
    const char* what;
    host::Console console;
    bool maps_named;
    bool waits;
  };
  const Case cases[] = {
      {"a map dropped on the program in Explorer", {1, true, true}, true, true},
      {"no map named: a check, help, the version, the usage, standard input",
       {1, true, true},
       false,
       false},
      {"started from a shell, which shares its console", {2, true, true}, true, false},
      {"started from a script that a shell runs", {3, true, true}, true, false},
      {"no console at all: a service, a detached process", {0, false, false}, true, false},
      {"input from a file or a pipe", {1, false, true}, true, false},
      {"output to a file or a pipe, as Start-Process redirects it", {1, true, false}, true, false},
      {"a new console that neither handle reaches", {1, false, false}, true, false},
  };
  for (const Case& c : cases) {
    FakeHost fake;
    fake.console_facts = c.console;
    UsingHost using_host(fake);
    EXPECT_EQ(host::waits_for_key(host::process().standard_console(), c.maps_named), c.waits)
        << c.what;
    EXPECT_TRUE(fake.prompts.empty()) << c.what;
  }
}

// A terminal is no window that closes with the run, whatever its
// standard handles are.
TEST(Host, APosixRunNeverWaits) {
  EXPECT_FALSE(host::waits_for_key(host::system().standard_console(), true));
}

}  // namespace

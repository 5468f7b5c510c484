// The lines of a run's maps: written in map order, each map's once every
// map before it has ended; and what a signal would write at each moment,
// the held lines of the maps that ended or were replaced, each replaced map
// with its report, and never a line twice.
#include "held_lines.hpp"

#include <gtest/gtest.h>

#include <string>

#include "failures.hpp"
#include "fake_host.hpp"

namespace {

using std::string;

// What is out on standard output and standard error, in order, and what a
// signal would write after it.
struct Seen {
  string written;
  string on_signal;
};

Seen seen(const FakeHost& fake) {
  Seen s;
  auto out = fake.console_output.find(1), err = fake.console_output.find(2);
  s.written = (out == fake.console_output.end() ? "" : out->second) + "|" +
              (err == fake.console_output.end() ? "" : err->second);
  if (fake.written_on_signal)
    for (const host::Text& text : *fake.written_on_signal)
      s.on_signal += std::to_string(text.handle) + ":" + text.text;
  return s;
}

TEST(HeldLines, LinesGoOutInMapOrderAndASignalWritesWhatIsReplaced) {
  FakeHost fake;
  fake.console_crlf = false;
  UsingHost using_host(fake);
  {
    text::HeldLines lines;
    std::size_t a = lines.begin_map(), b = lines.begin_map(), c = lines.begin_map();
    lines.add(a, text::out(), "a1 ");
    lines.add(b, text::out(), "b1 ");
    lines.ended(c, text::err(), "c failed ");
    // The first map's lines go out as they come; the others wait.
    EXPECT_EQ(seen(fake).written, "a1 |");
    EXPECT_EQ(seen(fake).on_signal, "");
    lines.replaced(b, text::out(), "b report ");
    EXPECT_EQ(seen(fake).on_signal, "") << "b stands behind a, which is not replaced";
    lines.add(a, text::out(), "a2 ");
    lines.replaced(a, text::out(), "a report ");
    EXPECT_EQ(seen(fake).written, "a1 a2 |");
    EXPECT_EQ(seen(fake).on_signal, "1:a report 1:b1 1:b report 2:c failed ");
    // Ended from the last: each end puts the map's last lines in place of
    // the report it was to write.
    lines.ended(b, text::out(), "b done ");
    EXPECT_EQ(seen(fake).on_signal, "1:a report 1:b1 1:b done 2:c failed ");
    lines.ended(a, text::out(), "a done ");
    EXPECT_EQ(seen(fake).written, "a1 a2 a done b1 b done |c failed ");
    EXPECT_EQ(seen(fake).on_signal, "");
  }
  EXPECT_EQ(fake.written_on_signal, nullptr);
}

}  // namespace

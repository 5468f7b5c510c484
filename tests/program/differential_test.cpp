// Random maps through the program, compared with the plain model of a run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "program.hpp"
#include "text_model.hpp"
#include "texts.hpp"

namespace {

using std::string;
using texts::crlf;
using texts::repeat;
using texts::shown;

// Bytes drawn from the ones the rules care about; each map weighs them its
// own way, so some are all line ends, some hold long lines, some no Ctrl-Z.
string random_map(std::mt19937& rng) {
  const string tokens[] = {"\"0\"", "\r", "\n", "\r\n", "\x1a", string(1, '\0'),
                           "\"",    "0",  "a",  "\xff", "",     ""};
  constexpr int LONG = 10, SHORT = 11;  // a run of letters in place of the empty tokens
  const int weights[] = {0, 1, 4, 16};
  std::vector<int> weight;
  for (std::size_t i = 0; i < std::size(tokens); ++i)
    weight.push_back(weights[rng() % std::size(weights)]);
  weight[4] = rng() % 4 == 0;  // Ctrl-Z ends the data: rare here, sprinkled in below
  weight[5] = rng() % 4 == 0 ? weight[5] : 0;  // a NUL byte makes the map no text
  weight[8] += 1;
  std::discrete_distribution<int> pick(weight.begin(), weight.end());
  const std::size_t lengths[] = {8, 60, 400, 4000};
  std::size_t count = rng() % lengths[rng() % std::size(lengths)];
  string map;
  for (std::size_t i = 0; i < count; ++i) {
    int token = pick(rng);
    if (token == LONG)
      map += string(900 + rng() % 1300, 'b');
    else if (token == SHORT)
      map += string(1 + rng() % 40, 'c');
    else
      map += tokens[token];
  }
  // A Ctrl-Z after a CR is data; one at the end is the old end of file; one
  // anywhere else makes the map no text.
  for (std::size_t n = rng() % 4; n > 0 && !map.empty(); --n) {
    switch (rng() % 3) {
      case 0:
        map.insert(rng() % map.size(), "\r\x1a");
        break;
      case 1:
        map += "\x1a";
        break;
      default:
        map.insert(rng() % map.size(), "\x1a");
    }
  }
  return map;
}

TEST(Differential, RandomMapsCleanAsTheModelSays) {
  std::mt19937 rng(20241221);
  for (int i = 0; i < 300; ++i) {
    string map = random_map(rng);
    model::Run want = model::clean(map);
    Folder folder;
    folder.write("e1m1.map", map);
    Result r = run(folder.path(), {"e1m1.map"});
    string backup = folder.exists("e1m1.bak") ? folder.read("e1m1.bak") : "<none>";
    string cleaned = folder.read("e1m1.map");
    bool same = want.text
                    ? r.status == 0 && r.err.empty() && r.out == model::output("e1m1", want) &&
                          backup == (want.changes ? want.backup : "<none>") && cleaned == want.map
                    : r.status == 2 && r.err == texts::not_text("e1m1.map", want.not_text) &&
                          backup == "<none>" && cleaned == map;
    ASSERT_TRUE(same) << "map " << i << " (" << map.size() << " bytes): " << shown(map)
                      << "\nstatus " << r.status << ", stderr: " << r.err
                      << "\nstdout: " << shown(r.out)
                      << "\nwanted: " << shown(model::output("e1m1", want))
                      << "\nbackup as wanted: " << (backup == want.backup)
                      << "\ncleaned map as wanted: " << (cleaned == want.map);
  }
}

// A check's line, its list's last, says where cleaning would turn a kept
// line's bare LF into CR LF, by the fast path and by the one a line at a
// time.
TEST(Differential, RandomMapsAreCheckedAsTheModelSays) {
  std::mt19937 rng(20250611);
  for (int i = 0; i < 300; ++i) {
    string map = random_map(rng);
    model::Run want = model::clean(map);
    if (!want.text)
      continue;
    Folder folder;
    folder.write("e1m1.map", map);
    const char* option = i % 2 ? "--list" : "--check";
    Result r = run(folder.path(), {option, "e1m1.map"});
    const string line =
        texts::console("e1m1.map: " + std::to_string(want.removed) + " useless fields of " +
                       std::to_string(want.total) +
                       (want.line_ends_to_crlf ? " (line ends to CR LF)" : "") + "\n");
    bool same = r.status == (want.changes ? 1 : 0) && r.err.empty() &&
                r.out.size() >= line.size() &&
                r.out.compare(r.out.size() - line.size(), line.size(), line) == 0 &&
                (i % 2 || r.out == line);
    ASSERT_TRUE(same) << option << " map " << i << " (" << map.size() << " bytes): " << shown(map)
                      << "\nstatus " << r.status << ", stderr: " << r.err << "\nstdout ends: "
                      << shown(
                             r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200)))
                      << "\nwanted: " << shown(line);
  }
}

}  // namespace

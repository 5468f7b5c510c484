// Every host call of a run, failed one at a time: whatever fails, the map's
// text is never lost, and the run never reports success for wrong files.
//
// A clean run with the fault library preloaded lists the calls the program
// makes; then one run for each call and each kind of fault fails just that
// call, and the files it leaves behind are checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "text_model.hpp"
#include "texts.hpp"

namespace {

using std::string;
using texts::crlf;
using texts::repeat;

struct Map {
  const char* name;
  string bytes;
};

const Map maps[] = {
    {"empty", ""},
    {"one_line", "\"classname\" \"worldspawn\"\r\n"},
    {"several_blocks",
     repeat("{\r\n\"classname\" \"light\"\r\n\"angle\" \"0\"\r\n\"origin\" \"0 0 64\"\n}\r\n",
            500)},
    {"long_lines", crlf({string(1500, 'a'), "\"0\"", string(2000, 'b') + "\"0\"" + string(500, 'b'),
                         "k", "\"0\"" + string(3100, 'c'), string(1023, 'd')})},
    {"ctrl_z", "ab\r\x1a" + repeat("\"0\" x\r\nkeep\r\n", 2000) + "\x1a" + "tail\r\n"},
};

// The kinds of fault: three errors, an interruption and a short transfer.
const char* const faults[] = {"EIO", "ENOSPC", "EACCES", "EINTR", "short"};

// The calls that a fault of this kind can meet on a real host.
bool applies(const string& fault, const string& call) {
  string name = call.substr(0, call.find(' '));
  if (fault == "short")
    return name == "read" || name == "write";
  if (fault == "EINTR")
    return name == "open" || name == "read" || name == "write" || name == "close" ||
           name == "fsync" || name == "ftruncate";
  return true;
}

// Standard output and error: a failed write there loses a message, never a
// byte of the map.
bool on_console_stream(const string& call) {
  string fd = call.substr(call.find(' ') + 1);
  return call.rfind("open ", 0) != 0 && (fd == "0" || fd == "1" || fd == "2");
}

struct Outcome {
  Result result;
  string map;
  string backup;
};

// The sanitizer build's runtime refuses to come after a preloaded library
// unless told not to check.
std::vector<string> preload(const string& log, const string& fault, std::size_t at) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"env",
          "LD_PRELOAD=" VANTREL_FAULTS,
          "ASAN_OPTIONS=" + string(asan ? asan : "") + ":verify_asan_link_order=0",
          "VANTREL_FAULT=" + fault,
          "VANTREL_FAULT_AT=" + std::to_string(at),
          "VANTREL_FAULT_LOG=" + log};
}

Outcome run_with(const string& map, const std::vector<string>& prefix) {
  Folder folder;
  folder.write("e1m1.map", map);
  Outcome o{run(folder.path(), {"e1m1.map"}, prefix), folder.read("e1m1.map"),
            folder.read("e1m1.bak")};
  return o;
}

std::vector<string> lines_of(const string& file) {
  std::ifstream in(file);
  std::vector<string> lines;
  for (string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::size_t count_of(const string& text, const string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

bool one_error_message(const string& err) {
  return err.rfind("\r\nERROR", 0) == 0 && err.size() >= 11 &&
         err.compare(err.size() - 4, 4, "\r\n\r\n") == 0 && count_of(err, "ERROR") == 1;
}

// What broke the rules, or empty.
string judge(const Outcome& o, const Outcome& clean, const string& original, const model::Run& want,
             const string& fault, const string& call) {
  const Result& r = o.result;
  bool files_right = o.backup == want.backup && o.map == want.map;
  if (fault == "EINTR" || fault == "short") {
    bool same = r.status == clean.result.status && r.out == clean.result.out &&
                r.err == clean.result.err && o.map == clean.map && o.backup == clean.backup;
    return same ? "" : "an interrupted or short call changed the run's output";
  }
  if (on_console_stream(call))
    return r.status == 0 && r.err.empty() && files_right
               ? ""
               : "a fault on standard output changed the files or the status";
  if (r.status == 0)
    return files_right && r.out == model::output("e1m1", want) && r.err.empty()
               ? ""
               : "status 0 but the files or the report are not those of a complete run";
  if (!one_error_message(r.err))
    return "a failed run without exactly one ERROR message";
  bool kept_in_backup =
      o.backup == want.backup && r.err.find("original kept in e1m1.bak") != string::npos;
  if (o.map != original && !kept_in_backup)
    return "the map changed and the backup does not hold it";
  return "";
}

class FaultAtEveryCall : public ::testing::TestWithParam<std::tuple<std::size_t, const char*>> {};

TEST_P(FaultAtEveryCall, KeepsTheMap) {
  if (program_command().size() != 1)
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const Map& map = maps[std::get<0>(GetParam())];
  const string fault = std::get<1>(GetParam());
  const model::Run want = model::clean(map.bytes);

  Folder logs;
  string log = logs.path() + "/calls";
  Outcome clean = run_with(map.bytes, preload(log, "none", 0));
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  ASSERT_EQ(clean.result.out, model::output("e1m1", want));
  ASSERT_EQ(clean.map, want.map);
  ASSERT_EQ(clean.backup, want.backup);
  const std::vector<string> calls = lines_of(log);
  ASSERT_GT(calls.size(), 10u) << "the fault library saw too few calls; is it preloaded?";

  std::size_t checked = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    if (!applies(fault, calls[n - 1]))
      continue;
    Outcome o = run_with(map.bytes, preload("", fault, n));
    string broken = judge(o, clean, map.bytes, want, fault, calls[n - 1]);
    ASSERT_EQ(broken, "") << "map " << map.name << ", call " << n << " (" << calls[n - 1]
                          << ") with " << fault << ": status " << o.result.status << ", stderr \""
                          << shown(o.result.err) << "\", map "
                          << (o.map == map.bytes ? "unchanged" : "changed") << ", backup "
                          << (o.backup == want.backup ? "complete" : "not complete");
    ++checked;
  }
  std::cout << "[ " << map.name << " " << fault << ": " << calls.size() << " calls, " << checked
            << " faulted runs checked ]" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Maps, FaultAtEveryCall,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(maps)),
                                            ::testing::ValuesIn(faults)),
                         [](const auto& info) {
                           return string(maps[std::get<0>(info.param)].name) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace

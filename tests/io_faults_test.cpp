// Every host call of a run, failed or interrupted one at a time: whatever
// happens, the map is its old bytes or its whole cleaned text, the backup is
// whole, no new file is left behind, and a run that did not do its job says
// so.
//
// A clean run with the fault library preloaded lists the calls the program
// makes; then one run for each call and each kind of fault meets it at just
// that call, and the files it leaves behind are checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program.hpp"
#include "text_model.hpp"
#include "texts.hpp"

namespace {

using std::string;
using texts::crlf;
using texts::repeat;
using Files = std::map<string, string>;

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

// What stands beside the map before the run.
enum class Beside { Nothing, OldBackup, HardLink };

struct Setting {
  const char* name;
  std::size_t map;
  Beside beside;
};

const Setting settings[] = {
    {"empty", 0, Beside::Nothing},
    {"one_line", 1, Beside::Nothing},
    {"several_blocks", 2, Beside::Nothing},
    {"long_lines", 3, Beside::Nothing},
    {"ctrl_z", 4, Beside::Nothing},
    {"old_backup", 2, Beside::OldBackup},
    {"hard_linked", 2, Beside::HardLink},  // rewritten in place
    {"hard_linked_long", 3, Beside::HardLink},
};

const string OLD_BACKUP = "an older backup\r\n";

// Three errors, an interruption, a short transfer and three signals.
const char* const faults[] = {"EIO",   "ENOSPC", "EACCES",  "EINTR",
                              "short", "SIGINT", "SIGTERM", "SIGHUP"};

int signal_of(const string& fault) {
  return fault == "SIGINT" ? SIGINT : fault == "SIGTERM" ? SIGTERM : fault == "SIGHUP" ? SIGHUP : 0;
}

string name_of(const string& call) {
  return call.substr(0, call.find(' '));
}

// The calls that a fault of this kind can meet on a real host.
bool applies(const string& fault, const string& call) {
  string name = name_of(call);
  if (fault == "short")
    return name == "read" || name == "write" || name == "copy_file_range";
  if (fault == "EINTR")
    return name == "open" || name == "read" || name == "write" || name == "close" ||
           name == "fsync" || name == "ftruncate" || name == "flock" || name == "copy_file_range";
  return true;
}

bool writes_standard_output(const string& call) {
  return call == "write 1";
}

struct Outcome {
  Result result;
  Files files;
};

// The sanitizer build's runtime refuses to come after a preloaded library
// unless told not to check.
std::vector<string> preload(const string& log, const string& fault, std::size_t at,
                            bool sticky = false) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<string> words = {
      "env",
      "LD_PRELOAD=" VANTREL_FAULTS,
      "ASAN_OPTIONS=" + string(asan ? asan : "") + ":verify_asan_link_order=0",
      "VANTREL_FAULT=" + fault,
      "VANTREL_FAULT_AT=" + std::to_string(at),
      "VANTREL_FAULT_LOG=" + log};
  if (sticky)
    words.push_back("VANTREL_FAULT_STICKY=1");
  return words;
}

Outcome run_with(const Setting& setting, const std::vector<string>& prefix) {
  Folder folder;
  folder.write("e1m1.map", maps[setting.map].bytes);
  if (setting.beside == Beside::OldBackup)
    folder.write("e1m1.bak", OLD_BACKUP);
  if (setting.beside == Beside::HardLink)
    std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/other.map");
  Outcome o{run(folder.path(), {"e1m1.map"}, prefix), folder.contents()};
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

// What the files may be after any run: the map its old bytes or its whole
// cleaned text, the backup what it was or the map's bytes, a hard link the
// same as the map, and nothing else (but where the old map could not be
// removed once replaced: a failed run that said the original is kept). Empty
// when they are so.
string files_broken(const Files& files, const Setting& setting, const model::Run& want,
                    const string& err = "") {
  const string& original = maps[setting.map].bytes;
  Files rest = files;
  auto take = [&](const string& name) {
    auto found = rest.find(name);
    string bytes = found == rest.end() ? "<none>" : found->second;
    if (found != rest.end())
      rest.erase(found);
    return bytes;
  };
  string map = take("e1m1.map");
  string backup = take("e1m1.bak");
  string old_backup = setting.beside == Beside::OldBackup ? OLD_BACKUP : "<none>";
  if (map != original && map != want.map)
    return "the map is neither its old bytes nor its cleaned text";
  if (backup != old_backup && backup != original)
    return "the backup is neither what it was nor the map's bytes";
  if (map != original && backup != original)
    return "the map changed before its backup was whole";
  if (setting.beside == Beside::HardLink && take("other.map") != map)
    return "the map's other name no longer leads to the map";
  bool said_kept = err.find("original kept in e1m1.bak") != string::npos;
  if (!rest.empty() && !(said_kept && rest.size() == 1 && rest.begin()->second == original))
    return "a file was left behind: " + rest.begin()->first;
  return "";
}

// What broke the rules, or empty.
string judge(const Outcome& o, const Outcome& clean, const Setting& setting, const model::Run& want,
             const string& fault, const string& call) {
  const Result& r = o.result;
  if (string broken = files_broken(o.files, setting, want, r.err); !broken.empty())
    return broken;
  if (int sig = signal_of(fault))
    return r.status == 128 + sig ? "" : "a signal did not end the run as the signal does";
  if (fault == "EINTR" || fault == "short") {
    bool same = r.status == clean.result.status && r.out == clean.result.out &&
                r.err == clean.result.err && o.files == clean.files;
    return same ? "" : "an interrupted or short call changed the run";
  }
  if (writes_standard_output(call))
    return r.status == 1 && r.err == texts::error(" : Can't write standard output") &&
                   o.files == clean.files
               ? ""
               : "a lost report was not said, or changed the files";
  if (r.status == 0)
    return o.files == clean.files && r.out == model::output("e1m1", want) && r.err.empty()
               ? ""
               : "status 0 but the files or the report are not those of a complete run";
  if (!one_error_message(r.err))
    return "a failed run without exactly one ERROR message";
  return "";
}

class FaultAtEveryCall : public ::testing::TestWithParam<std::tuple<std::size_t, const char*>> {};

bool runs_under_launcher() {
  return program_command().size() != 1;
}

TEST_P(FaultAtEveryCall, LosesNothing) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const Setting& setting = settings[std::get<0>(GetParam())];
  const string fault = std::get<1>(GetParam());
  const model::Run want = model::clean(maps[setting.map].bytes);

  Folder logs;
  string log = logs.path() + "/calls";
  Outcome clean = run_with(setting, preload(log, "none", 0));
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  ASSERT_EQ(clean.result.out, model::output("e1m1", want));
  ASSERT_EQ(files_broken(clean.files, setting, want), "");
  ASSERT_EQ(clean.files.at("e1m1.map"), want.map);
  ASSERT_EQ(clean.files.at("e1m1.bak"), want.backup);
  const std::vector<string> calls = lines_of(log);
  ASSERT_GT(calls.size(), 20u) << "the fault library saw too few calls; is it preloaded?";

  std::size_t checked = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    if (!applies(fault, calls[n - 1]))
      continue;
    Outcome o = run_with(setting, preload("", fault, n));
    string broken = judge(o, clean, setting, want, fault, calls[n - 1]);
    ASSERT_EQ(broken, "") << setting.name << ", call " << n << " (" << calls[n - 1] << ") with "
                          << fault << ": status " << o.result.status << ", stderr \""
                          << shown(o.result.err) << "\"";
    ++checked;
  }
  std::cout << "[ " << setting.name << " " << fault << ": " << calls.size() << " calls, " << checked
            << " faulted runs checked ]" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Maps, FaultAtEveryCall,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(settings)),
                                            ::testing::ValuesIn(faults)),
                         [](const auto& info) {
                           return string(settings[std::get<0>(info.param)].name) + "_" +
                                  std::get<1>(info.param);
                         });

// The position of the first call from `from` on that starts with `prefix`.
std::size_t find_call(const std::vector<string>& calls, const string& prefix, std::size_t from) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].rfind(prefix, 0) == 0)
      return i;
  return calls.size();
}

// The descriptor an open returned, from its line ("open name -> 4").
string descriptor(const string& open_call) {
  return open_call.substr(open_call.rfind(' ') + 1);
}

TEST(FaultLog, DataIsOnTheDiskBeforeItsNameAndTheNamesBeforeTheReport) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  Folder logs;
  string log = logs.path() + "/calls";
  ASSERT_EQ(run_with(settings[2], preload(log, "none", 0)).result.status, 0);
  const std::vector<string> calls = lines_of(log);
  std::size_t at = 0;
  // Each step is looked for after the one before it.
  auto next = [&](const string& prefix) {
    at = find_call(calls, prefix, at);
    EXPECT_LT(at, calls.size()) << "no " << prefix << " after the steps before it";
    return at < calls.size() ? calls[at++] : "";
  };
  string original = descriptor(next("open e1m1.map"));
  string backup = descriptor(next("open ./ (new)"));
  next("copy_file_range " + original + " " + backup);
  next("fsync " + backup);
  next("rename ");
  EXPECT_NE(calls[at - 1].find(" e1m1.bak"), string::npos) << calls[at - 1];
  next("fsync " + descriptor(next("open ./ (folder)")));
  string map = descriptor(next("open "));
  EXPECT_NE(calls[at - 1].find("(new)"), string::npos) << calls[at - 1];
  next("write " + map);
  next("fsync " + map);
  next("renameat2 ");
  EXPECT_NE(calls[at - 1].find("/e1m1.map"), string::npos) << calls[at - 1];
  next("fsync " + descriptor(next("open ")));
  EXPECT_NE(calls[at - 2].find("(folder)"), string::npos) << calls[at - 2];
  next("write 1");
}

// Another program appends to the map or saves it anew at any moment of a
// run: its change is never dropped. The run takes it in before its copy
// begins, or the change comes on top of the cleaned map, or the run leaves
// the map as the other program made it and says so.
TEST(OtherPrograms, AChangeMadeDuringARunIsNeverDropped) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const Setting& setting = settings[2];
  const string& original = maps[setting.map].bytes;
  const string appended = "appended by another program\r\n";
  const string saved = "saved by another program\r\n";
  Folder logs;
  string log = logs.path() + "/calls";
  ASSERT_EQ(run_with(setting, preload(log, "none", 0)).result.status, 0);
  const std::size_t calls = lines_of(log).size();
  for (const string change : {"append", "save"}) {
    const string changed = change == "append" ? original + appended : saved;
    for (std::size_t n = 1; n <= calls; ++n) {
      Outcome o = run_with(setting, preload("", change, n));
      const Result& r = o.result;
      string where = change + " before call " + std::to_string(n);
      Files files = o.files;
      string map = files["e1m1.map"];
      bool holds_change = change == "append" ? map.size() >= appended.size() &&
                                                   map.compare(map.size() - appended.size(),
                                                               string::npos, appended) == 0
                                             : map == saved;
      EXPECT_TRUE(holds_change) << where << ": " << shown(map);
      if (r.status == 0) {
        EXPECT_TRUE(files["e1m1.bak"] == original || files["e1m1.bak"] == changed) << where;
      } else {
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_TRUE(r.err == texts::cannot_write("e1m1.map") ||
                    r.err == texts::cannot_open("e1m1.map"))
            << where << ": " << shown(r.err);
        EXPECT_EQ(map, changed) << where;
        if (files.count("e1m1.bak")) {
          EXPECT_EQ(files["e1m1.bak"], original) << where;
        }
      }
      files.erase("e1m1.map");
      files.erase("e1m1.bak");
      EXPECT_TRUE(files.empty()) << where << ": " << files.begin()->first << " left";
    }
  }
}

// A read that keeps failing names the file that could not be read, and
// changes nothing.
TEST(FaultLog, AFileThatCannotBeReadIsNamed) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  Folder logs;
  string log = logs.path() + "/calls";
  const Setting& setting = settings[2];
  ASSERT_EQ(run_with(setting, preload(log, "none", 0)).result.status, 0);
  const std::vector<string> calls = lines_of(log);
  std::size_t copy = find_call(calls, "copy_file_range", 0);
  std::size_t read_back = find_call(calls, "read", copy);
  ASSERT_LT(read_back, calls.size());
  const std::pair<std::size_t, string> cases[] = {
      {copy, texts::error(" : Can't read e1m1.map")},
      {read_back, texts::error(" : Can't read e1m1.bak")},
  };
  for (const auto& [index, message] : cases) {
    Outcome o = run_with(setting, preload("", "EIO", index + 1, true));
    EXPECT_EQ(o.result.err, message) << calls[index];
    EXPECT_EQ(o.result.status, 1) << calls[index];
    EXPECT_EQ(o.files.at("e1m1.map"), maps[setting.map].bytes) << calls[index];
    EXPECT_EQ(files_broken(o.files, setting, model::clean(maps[setting.map].bytes)), "");
  }
}

}  // namespace

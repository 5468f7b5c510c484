// Every host call of a run, failed, interrupted or killed one at a time:
// whatever happens, the map is its old bytes or its whole cleaned text, the
// backup is whole, no new file is left behind, a run that did not do its
// job says so, and after a kill a check changes nothing and the next run
// ends as one whole run does. The same for a restore, whose backup never
// changes and whose map is its cleaned text or the backup's bytes.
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

#include "fault_library.hpp"
#include "program.hpp"
#include "text_model.hpp"
#include "texts.hpp"

namespace {

using std::string;
using texts::crlf;
using texts::repeat;
using texts::shown;
using Files = std::map<string, string>;
using faults::descriptor;
using faults::find_call;
using faults::lines_of;
using faults::preload;
using faults::runs_under_launcher;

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
    {"ctrl_z", "ab\r\x1a" + repeat("\"0\" x\r\nkeep\r\n", 2000) + "\x1a\x1a"},
};

// What stands beside the map before the run.
enum class Beside { Nothing, OldBackup, HardLink, HardLinkAndOldBackup };

bool has_old_backup(Beside beside) {
  return beside == Beside::OldBackup || beside == Beside::HardLinkAndOldBackup;
}

bool has_hard_link(Beside beside) {
  return beside == Beside::HardLink || beside == Beside::HardLinkAndOldBackup;
}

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
    {"hard_linked_old_backup", 2, Beside::HardLinkAndOldBackup},
};

const string OLD_BACKUP = "an older backup\r\n";

// Three errors, an interruption, a short transfer, the signals that end a
// run (SIGXFSZ is ignored), and a kill.
const char* const faults[] = {"EIO",     "ENOSPC",  "EACCES",  "EINTR",   "short",
                              "SIGINT",  "SIGTERM", "SIGHUP",  "SIGQUIT", "SIGUSR1",
                              "SIGALRM", "SIGXCPU", "SIGXFSZ", "SIGKILL"};

int signal_of(const string& fault) {
  const std::pair<const char*, int> signals[] = {
      {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
      {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}, {"SIGXCPU", SIGXCPU}, {"SIGKILL", SIGKILL}};
  for (const auto& [name, sig] : signals)
    if (fault == name)
      return sig;
  return 0;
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

void set_up(const Folder& folder, const Setting& setting) {
  folder.write("e1m1.map", maps[setting.map].bytes);
  if (has_old_backup(setting.beside))
    folder.write("e1m1.bak", OLD_BACKUP);
  if (has_hard_link(setting.beside))
    std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/other.map");
}

Outcome run_in(const Folder& folder, const std::vector<string>& prefix) {
  Outcome o{run(folder.path(), {"e1m1.map"}, prefix), folder.contents()};
  return o;
}

Outcome run_with(const Setting& setting, const std::vector<string>& prefix) {
  Folder folder;
  set_up(folder, setting);
  return run_in(folder, prefix);
}

std::size_t count_of(const string& text, const string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

bool one_error_message(const string& err) {
  const string start = texts::console("\nERROR"), end = texts::console("\n\n");
  return err.rfind(start, 0) == 0 && err.size() >= start.size() + end.size() &&
         err.compare(err.size() - end.size(), end.size(), end) == 0 && count_of(err, "ERROR") == 1;
}

// What the files may be after any run: the map its old bytes or its whole
// cleaned text (or half rewritten in place while the journal holds the
// original), the backup what it was or the map's bytes (made only for a map
// that changes), an older backup at its name or set aside beside it until
// the map is replaced (or the original there, about to trade places with
// it), a hard link the same as the map, and nothing else; a run that failed
// or was killed may leave hidden files, which the next run removes. Empty
// when they are so.
string files_broken(const Files& files, const Setting& setting, const model::Run& want,
                    bool failed) {
  const string& original = maps[setting.map].bytes;
  Files rest = files;
  auto take = [&](const string& name) { return texts::take(rest, name); };
  string map = take("e1m1.map");
  string backup = take("e1m1.bak");
  bool journal = take(".e1m1.bak~j") == original;
  const bool set_aside = rest.count(".e1m1.bak~p") > 0;
  string parked = set_aside ? take(".e1m1.bak~p") : "<none>";
  string old_backup = has_old_backup(setting.beside) ? OLD_BACKUP : "<none>";
  if (map != original && map != want.map && !journal)
    return "the map is neither its old bytes nor its cleaned text";
  // Set aside: the older backup, or the original a moment before the two
  // trade places.
  if (set_aside && ((parked != old_backup && parked != original) || !want.changes))
    return "a file set aside is neither an older backup nor the original of a map that changes";
  if (backup != old_backup && (backup != original || !want.changes) &&
      !(set_aside && backup == "<none>"))
    return "the backup is neither what it was nor the bytes of a map that changes";
  if (old_backup != "<none>" && map == original && backup != old_backup && parked != old_backup)
    return "the older backup is gone, but the map was not replaced";
  if (map != original && backup != original)
    return "the map changed before its backup was whole";
  if (has_hard_link(setting.beside) && take("other.map") != map)
    return "the map's other name no longer leads to the map";
  for (const auto& [name, bytes] : rest)
    if (!failed || name[0] != '.')
      return "a file was left behind: " + name;
  return "";
}

// What broke the rules, or empty.
string judge(const Outcome& o, const Outcome& clean, const Setting& setting, const model::Run& want,
             const string& fault, const string& call) {
  const Result& r = o.result;
  if (string broken = files_broken(o.files, setting, want, r.status != 0); !broken.empty())
    return broken;
  if (int sig = signal_of(fault))
    return r.status == 128 + sig ? "" : "a signal did not end the run as the signal does";
  if (fault == "EINTR" || fault == "short" || fault == "SIGXFSZ") {
    bool same = r.status == clean.result.status && r.out == clean.result.out &&
                r.err == clean.result.err && o.files == clean.files;
    return same ? "" : "an interrupted or short call, or an ignored signal, changed the run";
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

// Whatever a killed run left, a check reads and changes nothing.
string check_changed(const Folder& folder) {
  const Files before = folder.contents();
  Result r = run(folder.path(), {"--check", "e1m1.map"});
  if (r.status < 0 || r.status > 2)
    return "a check ended with status " + std::to_string(r.status);
  return folder.contents() == before ? "" : "a check changed what a killed run left";
}

// After a run that was killed, failed or ended by a signal, a second one
// ends as one whole run does.
string second_run_broken(const Folder& folder, const Outcome& clean) {
  Result r = run(folder.path(), {"e1m1.map"});
  if (r.status != 0 || !r.err.empty())
    return "the second run failed: " + shown(r.err);
  return folder.contents() == clean.files ? "" : "the second run did not end as one whole run does";
}

class FaultAtEveryCall : public ::testing::TestWithParam<std::tuple<std::size_t, const char*>> {};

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
  ASSERT_EQ(files_broken(clean.files, setting, want, false), "");
  ASSERT_EQ(clean.files.at("e1m1.map"), want.map);
  if (want.changes) {
    ASSERT_EQ(clean.files.at("e1m1.bak"), want.backup);
  }
  const std::vector<string> calls = lines_of(log);
  ASSERT_GT(calls.size(), 20u) << "the fault library saw too few calls; is it preloaded?";

  std::size_t checked = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    if (!applies(fault, calls[n - 1]))
      continue;
    Folder folder;
    set_up(folder, setting);
    Outcome o = run_in(folder, preload("", fault, n));
    string broken = judge(o, clean, setting, want, fault, calls[n - 1]);
    if (broken.empty() && fault == string("SIGKILL"))
      broken = check_changed(folder);
    if (broken.empty() && o.result.status != 0)
      broken = second_run_broken(folder, clean);
    ASSERT_EQ(broken, "") << setting.name << ", call " << n << " (" << calls[n - 1] << ") with "
                          << fault << ": status " << o.result.status << ", stderr \""
                          << shown(o.result.err) << "\"";
    ++checked;
  }
  std::cout << "[ " << setting.name << " " << fault << ": " << calls.size() << " calls, " << checked
            << " faulted runs checked ]" << std::endl;
}

// A restore's map, cleaned before: its cleaned text beside its original as
// the backup, which the restore gives it back.
struct RestoreSetting {
  const char* name;
  std::size_t map;
  bool hard_linked;  // restored in place
};

const RestoreSetting restore_settings[] = {
    {"several_blocks", 2, false},
    {"ctrl_z", 4, false},
    {"hard_linked", 2, true},
    {"hard_linked_long", 3, true},
};

void set_up(const Folder& folder, const RestoreSetting& setting) {
  const string& original = maps[setting.map].bytes;
  folder.write("e1m1.map", model::clean(original).map);
  folder.write("e1m1.bak", original);
  if (setting.hard_linked)
    std::filesystem::create_hard_link(folder.path() + "/e1m1.map", folder.path() + "/other.map");
}

// What the files may be after any restore: the backup as it was, the map
// its cleaned text or the backup's bytes (or torn while the journal holds
// those), its other name the same file, and nothing else; a restore that
// failed or was killed may leave hidden files, which the next run removes.
string restore_broken(const Files& files, const RestoreSetting& setting, bool failed) {
  const string& original = maps[setting.map].bytes;
  Files rest = files;
  auto take = [&](const string& name) { return texts::take(rest, name); };
  string map = take("e1m1.map");
  bool journal = take(".e1m1.bak~j") == original;
  if (take("e1m1.bak") != original)
    return "the backup changed";
  if (map != original && map != model::clean(original).map && !journal)
    return "the map is neither its cleaned text nor the backup's bytes";
  if (setting.hard_linked && take("other.map") != map)
    return "the map's other name no longer leads to the map";
  for (const auto& [name, bytes] : rest)
    if (!failed || name[0] != '.')
      return "a file was left behind: " + name;
  return "";
}

const std::vector<string> RESTORE = {"--restore", "e1m1.map"};

string judge(const Outcome& o, const Outcome& clean, const RestoreSetting& setting,
             const string& fault, const string& call) {
  const Result& r = o.result;
  if (string broken = restore_broken(o.files, setting, r.status != 0); !broken.empty())
    return broken;
  if (int sig = signal_of(fault))
    return r.status == 128 + sig ? "" : "a signal did not end the restore as the signal does";
  bool same = r.status == clean.result.status && r.out == clean.result.out &&
              r.err == clean.result.err && o.files == clean.files;
  if (fault == "EINTR" || fault == "short" || fault == "SIGXFSZ")
    return same ? "" : "an interrupted or short call, or an ignored signal, changed the restore";
  if (writes_standard_output(call))
    return r.status == 1 && r.err == texts::error(" : Can't write standard output") &&
                   o.files == clean.files
               ? ""
               : "a lost report was not said, or changed the files";
  if (r.status == 0)
    return same ? "" : "status 0 but the files or the report are not those of a whole restore";
  return one_error_message(r.err) ? "" : "a failed restore without exactly one ERROR message";
}

// After a restore that was killed, failed or ended by a signal, a second
// one ends as one whole restore does; after a kill, a plain run instead
// ends as one whole run does, on the map and backup the restore began with.
string run_after_broken(const Folder& folder, const std::vector<string>& args, const Files& whole) {
  Result r = run(folder.path(), args);
  if (r.status != 0 || !r.err.empty())
    return "the run after it failed: " + shown(r.err);
  return folder.contents() == whole ? "" : "the run after it did not end as one whole run does";
}

class RestoreFaultAtEveryCall
    : public ::testing::TestWithParam<std::tuple<std::size_t, const char*>> {};

TEST_P(RestoreFaultAtEveryCall, LosesNothing) {
  if (runs_under_launcher())
    GTEST_SKIP() << "the program runs under a launcher, whose calls would be counted too";
  const RestoreSetting& setting = restore_settings[std::get<0>(GetParam())];
  const string fault = std::get<1>(GetParam());

  Folder logs;
  string log = logs.path() + "/calls";
  Folder first;
  set_up(first, setting);
  const Files cleaned = first.contents();
  Outcome clean{run(first.path(), RESTORE, preload(log, "none", 0)), first.contents()};
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  ASSERT_EQ(clean.result.out,
            texts::banner() + texts::console("\nRestoring e1m1.map from e1m1.bak ...\n"));
  ASSERT_EQ(restore_broken(clean.files, setting, false), "");
  ASSERT_EQ(clean.files.at("e1m1.map"), maps[setting.map].bytes);
  const std::vector<string> calls = lines_of(log);
  ASSERT_GT(calls.size(), 20u) << "the fault library saw too few calls; is it preloaded?";

  std::size_t checked = 0;
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    if (!applies(fault, calls[n - 1]))
      continue;
    Folder folder;
    set_up(folder, setting);
    Outcome o{run(folder.path(), RESTORE, preload("", fault, n)), folder.contents()};
    string broken = judge(o, clean, setting, fault, calls[n - 1]);
    if (broken.empty() && fault == string("SIGKILL")) {
      broken = check_changed(folder);
      Folder again;
      set_up(again, setting);
      run(again.path(), RESTORE, preload("", fault, n));
      if (broken.empty())
        broken = run_after_broken(again, {"e1m1.map"}, cleaned);
    }
    if (broken.empty() && o.result.status != 0)
      broken = run_after_broken(folder, RESTORE, clean.files);
    ASSERT_EQ(broken, "") << setting.name << ", call " << n << " (" << calls[n - 1] << ") with "
                          << fault << ": status " << o.result.status << ", stderr \""
                          << shown(o.result.err) << "\"";
    ++checked;
  }
  std::cout << "[ restore " << setting.name << " " << fault << ": " << calls.size() << " calls, "
            << checked << " faulted runs checked ]" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, RestoreFaultAtEveryCall,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(restore_settings)),
                       ::testing::ValuesIn(faults)),
    [](const auto& info) {
      return string(restore_settings[std::get<0>(info.param)].name) + "_" + std::get<1>(info.param);
    });

INSTANTIATE_TEST_SUITE_P(Maps, FaultAtEveryCall,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(settings)),
                                            ::testing::ValuesIn(faults)),
                         [](const auto& info) {
                           return string(settings[std::get<0>(info.param)].name) + "_" +
                                  std::get<1>(info.param);
                         });

}  // namespace

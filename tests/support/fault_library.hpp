// Runs of the program with the fault library preloaded (tests/support/io_faults.cpp),
// and the log of its calls.
#ifndef VANTREL_FAULT_LIBRARY_HPP
#define VANTREL_FAULT_LIBRARY_HPP

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"

namespace faults {

using std::string;

// A run's result, and every file its folder holds afterwards.
struct Outcome {
  Result result;
  std::map<string, string> files;
};

// A run on a map of these bytes, in a fresh folder.
inline Outcome run_on(const string& map, const std::vector<string>& prefix) {
  Folder folder;
  folder.write("e1m1.map", map);
  Outcome o{run(folder.path(), {"e1m1.map"}, prefix), folder.contents()};
  return o;
}

// The sanitizer build's runtime refuses to come after a preloaded library
// unless told not to check.
inline std::vector<string> preload(const string& log, const string& fault, std::size_t at,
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

inline std::vector<string> lines_of(const string& file) {
  std::ifstream in(file);
  std::vector<string> lines;
  for (string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A whole run on a map of these bytes with no fault, every call it made
// logged: its outcome, and its calls in order.
struct Logged {
  Outcome outcome;
  std::vector<string> calls;
};

inline Logged logged_run(const string& map) {
  Folder logs;
  string log = logs.path() + "/calls";
  Outcome outcome = run_on(map, preload(log, "none", 0));
  return {outcome, lines_of(log)};
}

inline bool runs_under_launcher() {
  return program_command().size() != 1;
}

// The position of the first call from `from` on that starts with `prefix`.
inline std::size_t find_call(const std::vector<string>& calls, const string& prefix,
                             std::size_t from) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (calls[i].rfind(prefix, 0) == 0)
      return i;
  return calls.size();
}

// Whether the process is stopped (by a SIGSTOP the library raised); waits
// up to five seconds for it.
inline bool wait_stopped(int pid) {
  for (int waited = 0; waited < 5000; ++waited) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    string line;
    std::getline(stat, line);
    std::size_t end = line.rfind(')');
    if (end != string::npos && end + 2 < line.size() && line[end + 2] == 'T')
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The descriptor an open returned, from its line ("open name -> 4").
inline string descriptor(const string& open_call) {
  return open_call.substr(open_call.rfind(' ') + 1);
}

}  // namespace faults

#endif

#include "host_posix_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace posix {

namespace {

// SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS and SIGTRAP are left
// out: the program's own faults raise them, and a held one would hang it.
constexpr int ENDING[] = {SIGHUP,  SIGINT, SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,   SIGUSR1,
                          SIGUSR2, SIGIO,  SIGPROF, SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ENDING)
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    sigaddset(&set, sig);
  return set;
}

// What a signal handler reaches. The lists change only while signals are
// held, so a handler never meets one half changed.
struct Named {
  std::string name;  // as the run knows it
  int folder;        // the handle of its folder
  std::string leaf;
  bool after_sync;
};
std::vector<Named> named;
struct Parked {
  std::string name;  // the hidden name, as the run knows it
  int folder;
  std::string hidden;
  std::string back;  // the name it goes back to
  bool traded;       // by trading the two again, and removing `hidden`
};
std::vector<Parked> parked;
std::vector<int> to_sync;
const std::deque<host::Text>* to_write = nullptr;

// A hold costs no call to the system: a signal that comes meanwhile is
// only noted, and ends the run when the last hold is released.
volatile sig_atomic_t holds = 0;
volatile sig_atomic_t waiting_signal = 0;

// The run's new names go; then what it set aside goes back, where its name
// is free (a file system without a rename that never replaces: by a link).
void remove_named() {
  for (const Named& each : named)
    if (!each.after_sync)
      unlinkat(each.folder, each.leaf.c_str(), 0);
  for (const Parked& each : parked) {
    const char* from = each.hidden.c_str();
    const char* to = each.back.c_str();
    if (each.traded) {
      if (renameat2(each.folder, from, each.folder, to, RENAME_EXCHANGE) == 0)
        unlinkat(each.folder, from, 0);
    } else if (renameat2(each.folder, from, each.folder, to, RENAME_NOREPLACE) != 0 &&
               errno == EINVAL && linkat(each.folder, from, each.folder, to, 0) == 0) {
      unlinkat(each.folder, from, 0);
    }
  }
}

void sync_folders() {
  for (int folder : to_sync)
    fsync(folder);
  for (const Named& each : named)
    if (each.after_sync)
      unlinkat(each.folder, each.leaf.c_str(), 0);
}

void write_texts() {
  if (!to_write)
    return;
  for (const host::Text& text : *to_write) {
    const char* at = text.text.data();
    std::size_t left = text.text.size();
    while (left > 0) {
      ssize_t put = write(text.handle, at, left);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        break;
      at += put;
      left -= static_cast<std::size_t>(put);
    }
  }
}

// The ending signals are blocked by now; the signal itself ends the run
// once it is let through.
void end_by(int sig) {
  int saved = errno;
  remove_named();
  sync_folders();
  write_texts();
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = saved;
}

void on_ending_signal(int sig) {
  if (holds > 0) {
    if (waiting_signal == 0)
      waiting_signal = sig;
    return;
  }
  end_by(sig);
}

void catch_signal(int sig, const struct sigaction& action) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
    sigaction(sig, &action, nullptr);
}

}  // namespace

void catch_ending_signals() {
  static bool caught = false;
  if (caught)
    return;
  caught = true;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_mask = ending_signals();
  action.sa_flags = SA_RESTART;  // a noted signal leaves the call it came in to go on
  for (int sig : ENDING)
    catch_signal(sig, action);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    catch_signal(sig, action);
  signal(SIGXFSZ, SIG_IGN);
  std::atexit(remove_named);  // a run that ends early leaves no named new file either
}

void hold_signals() {
  holds = holds + 1;
}

void release_signals() {
  if (holds <= 0)
    return;
  holds = holds - 1;
  if (holds > 0 || waiting_signal == 0)
    return;
  // The last hold, with a signal noted: it ends the run now, and no other
  // signal comes in between.
  sigset_t set = ending_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  end_by(waiting_signal);
}

void remove_on_signal(const std::string& name, int folder, const std::string& leaf,
                      bool after_sync) {
  hold_signals();
  named.push_back({name, folder, leaf, after_sync});
  release_signals();
}

void keep_on_signal(const std::string& name) {
  hold_signals();
  for (std::size_t i = named.size(); i-- > 0;)
    if (named[i].name == name)
      named.erase(named.begin() + static_cast<std::ptrdiff_t>(i));
  release_signals();
}

void restore_on_signal(const std::string& hidden_name, int folder, const std::string& hidden,
                       const std::string& name, bool traded) {
  hold_signals();
  parked.push_back({hidden_name, folder, hidden, name, traded});
  release_signals();
}

void keep_parked_on_signal(const std::string& hidden_name) {
  hold_signals();
  for (std::size_t i = parked.size(); i-- > 0;)
    if (parked[i].name == hidden_name)
      parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
  release_signals();
}

void sync_on_signal(int folder) {
  hold_signals();
  if (std::find(to_sync.begin(), to_sync.end(), folder) == to_sync.end())
    to_sync.push_back(folder);
  release_signals();
}

void forget_syncs() {
  hold_signals();
  to_sync.clear();
  release_signals();
}

void write_on_signal(const std::deque<host::Text>* texts) {
  hold_signals();
  to_write = texts;
  release_signals();
}

}  // namespace posix

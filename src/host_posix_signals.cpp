#include "host_posix_signals.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

// The names to remove, where a signal handler can reach them.
constexpr int SLOTS = 8;
char named[SLOTS][PATH_MAX + 1];
volatile sig_atomic_t slot_used[SLOTS];

int holds = 0;
sigset_t mask_before;

void remove_named() {
  for (int i = 0; i < SLOTS; ++i)
    if (slot_used[i])
      unlink(named[i]);
}

void on_ending_signal(int sig) {
  remove_named();
  signal(sig, SIG_DFL);
  raise(sig);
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
  for (int sig : ENDING)
    catch_signal(sig, action);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
    catch_signal(sig, action);
  signal(SIGXFSZ, SIG_IGN);
  std::atexit(remove_named);  // a run that ends early leaves no named new file either
}

void hold_signals() {
  if (holds++ == 0) {
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &mask_before);
  }
}

void release_signals() {
  if (holds > 0 && --holds == 0)
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

void remove_on_signal(const std::string& name) {
  hold_signals();
  for (int i = 0; i < SLOTS; ++i) {
    if (!slot_used[i] && name.size() < sizeof named[i]) {
      std::memcpy(named[i], name.c_str(), name.size() + 1);
      slot_used[i] = 1;
      break;
    }
  }
  release_signals();
}

void keep_on_signal(const std::string& name) {
  hold_signals();
  for (int i = 0; i < SLOTS; ++i)
    if (slot_used[i] && name == named[i])
      slot_used[i] = 0;
  release_signals();
}

}  // namespace posix

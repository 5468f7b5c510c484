// The fault library's own parts, shared by its mechanism (io_faults.cpp)
// and the calls it interposes (io_faults_calls.cpp).
#ifndef VANTREL_IO_FAULTS_HPP
#define VANTREL_IO_FAULTS_HPP

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

namespace injection {

// The C library's own function of that name, past this library.
template <typename Function>
Function real(const char* name) {
  static_assert(sizeof(Function) == sizeof(void*));
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

enum class Fate { Pass, Fail, Short };

// Counts a call; `reads_from` is the descriptor it reads, if any.
Fate count(const char* call, const char* what, int reads_from = -1);
Fate count(const char* call, int fd, int reads_from = -1);
// Adds the result of the call to its line.
int logged(int result);
// -1, with the fault's errno.
int failed();
int open_as(const char* name, int dir, const char* path, int flags, va_list args);
// The run let go of a lease: an open that waited for it goes on.
void lease_gone();
ssize_t read_part(int fd, void* buffer, size_t size);

// A call that only fails or passes: the fault stands in for its result.
template <typename Function, typename... Args>
auto pass_or_fail(const char* name, Fate fate, Args... args) {
  if (fate == Fate::Fail)
    return static_cast<decltype(real<Function>(name)(args...))>(failed());
  return real<Function>(name)(args...);
}

}  // namespace injection

#endif

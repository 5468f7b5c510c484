// The words that tell why a map's run failed, under its message: the
// program's own table, the same on every host (not the C library's, whose
// words follow the locale).
#ifndef VANTREL_CAUSE_HPP
#define VANTREL_CAUSE_HPP

#include <cstdint>
#include <string>

#include "host.hpp"

namespace cause {

// "" for none.
const char* words_of(host::Cause cause);

// The program's own causes.
constexpr char ANOTHER_RUN[] = "another run is cleaning it";
constexpr char LOCK_HELD[] = "another run, or another program, holds its lock";
constexpr char CHANGED[] = "another program changed it";
constexpr char OPEN_FOR_WRITING[] = "another program has it open for writing";
constexpr char OPEN_ELSEWHERE[] = "another program has it open";
constexpr char NO_MARK[] = "its file system keeps no mark of a rewrite";
constexpr char SHORT_NAME_TAKEN[] = "another name of this file (8.3) is taken";

constexpr char NOT_CLEANED_BACKUP[] =
    "it is not what cleaning its backup gives (with the options given)";
constexpr char MARK_OF_NO_RUN[] = "its mark names a file no run made";
constexpr char NO_MEMORY[] = "not enough memory";
// Where a map shows that it is no text: the line of its first NUL byte,
// or of the Ctrl-Z that ends its text, where data follows it.
std::string nul_on_line(std::int64_t line);
std::string data_after_end(std::int64_t line);

// A hidden name that holds a file no run made, which the run needs.
std::string not_made(const std::string& name);
// The same where another user's file has that name.
std::string others_file(const std::string& name);
// A hidden name that holds an older backup a cut-off run set aside.
std::string older_set_aside(const std::string& name);
// Where the run's open for writing split the map from its other names
// (a copy-up): they keep `text`.
std::string split_from(std::uint64_t names, const std::string& text);

}  // namespace cause

#endif

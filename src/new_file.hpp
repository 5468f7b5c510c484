// A new file that takes a name only once it is whole, as a lock file or a
// temporary file does:
//
//   NewFile file;
//   file.create(folder, hidden)   made, without a name where the system
//                                 can, else under `hidden`      (made)
//   ... written through file.handle(), then file.sync() ...
//   file.link()                   it gets its hidden name      (named)
//   then one of
//     file.rename_to(name)        it takes `name`'s place      (placed)
//     file.exchange_with(name)    it and the file at `name` trade names:
//                                 that file now has the hidden name,
//                                 and take_back() or remove_hidden() settle it
//     file.discard()              its name, if any, goes       (discarded)
//     file.keep()                 its name stays               (kept)
//   and, placed or kept, file.close() may let go of it before the object goes.
//
// While it has a name and is not placed, a signal that ends the run removes
// it. The callers hold signals around link() and what follows it, so that
// no name is left half-made. The handle is closed when the object goes;
// nothing else closes it.
#ifndef VANTREL_NEW_FILE_HPP
#define VANTREL_NEW_FILE_HPP

#include <string>

#include "host.hpp"

class NewFile {
 public:
  enum class State { none, made, named, placed, discarded, kept };

  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  host::Error create(const std::string& folder, const std::string& hidden);
  host::Error sync();
  host::Error link();
  host::Error rename_to(const std::string& name, bool replace = true);
  host::Error exchange_with(const std::string& name);
  // After an exchange: the two trade back, and the new file's name goes.
  host::Error take_back(const std::string& name);
  // After an exchange: the file that was at the name, now at the hidden
  // name, goes.
  host::Error remove_hidden();
  void discard();
  // Its name stays, whatever happens to the run (a journal that must be
  // put back by the next run).
  void keep();
  // Lets go of the handle once the file is placed or kept: the file and
  // its name stay as they are.
  void close();

  int handle() const { return handle_; }
  State state() const { return state_; }
  const std::string& hidden() const { return hidden_; }

 private:
  void name_taken();

  int handle_ = -1;
  State state_ = State::none;
  std::string hidden_;
};

#endif

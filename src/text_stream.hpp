// Text streams with MS-DOS rules: CR LF line ends, Ctrl-Z ends a file's data.
//
// The map's text, the cleaned map and the console output go through these
// streams, so the same bytes come out on every host (the backup is the
// map's own file, or a copy of its bytes, and never passes through them).
// Reading drops each CR and delivers the byte after it untested; the first
// Ctrl-Z ends the data. Writing turns each LF into CR LF and changes nothing
// else, but on a POSIX console, where an LF stays an LF. Files are written
// in 16384-byte blocks and read in larger ones.
//
//   text::Stream in(handle, text::Stream::reading);
//   text::Stream out(handle, text::Stream::writing);   or   text::Stream out(sink);
//   ... in.get_line(...), out.put_run(...) ...
//   out.flush()     false when a write failed, this one or an earlier one
//
// A stream on a handle leaves the handle to its owner, unless it was made
// by open_read; a writing stream flushes what is left when it goes.
#ifndef VANTREL_TEXT_STREAM_HPP
#define VANTREL_TEXT_STREAM_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host.hpp"

namespace text {

constexpr int END = -1;  // the end-of-file mark
// Files are written in whole blocks of this size, eight at a time, and read
// in four: fewer calls, and buffers that stay in the processor's cache.
constexpr std::size_t BLOCK = 16384;
constexpr std::size_t WRITE_BLOCK = 8 * BLOCK;
constexpr std::size_t READ_BLOCK = 4 * BLOCK;

// Where a writing stream's blocks go when they go to no handle of their
// own: a file compared as they are written (the comparison module), or
// nowhere.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes a block written out; the failure where it could not.
  virtual host::Error put(const char* block, std::size_t size) = 0;
  // Whether the sink wants no more: a writer may stop.
  virtual bool done() const { return false; }
};

// Sees the bytes a reading stream reads, as they stand, each block with
// its offset in the file; a block read again after a seek comes again.
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void read(std::int64_t offset, const char* bytes, std::size_t size) = 0;
};

// For readers that look at the bytes themselves (the runs of whole lines):
// the bytes read ahead from the reading position on, up to the next Ctrl-Z
// or the end of the block read, and where the first CR among them stands
// (`size` when there is none).
struct Ahead {
  const char* bytes;
  std::size_t size;
  std::size_t first_cr;
};

// Bytes of a file as they stand.
struct Bytes {
  const char* bytes;
  std::size_t size;
};

class Stream {
 public:
  enum Direction { reading, writing };

  // A stream on a handle that its owner closes.
  Stream(int handle, Direction direction);
  // A writing stream whose blocks go to `sink`.
  explicit Stream(Sink& sink);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A stream reading the named file, which it closes when it goes; null
  // where the host refuses the open, with its error.
  static std::unique_ptr<Stream> open_read(const char* name);
  static std::unique_ptr<Stream> open_read(const char* name, host::Error& error);

  // Reading.

  // The next character by the reading rules, or END.
  int get_char();
  // Reads at most size - 1 characters, up to and including the first LF,
  // and ends them with a NUL. Returns the number of characters stored; 0
  // only when the data has ended. NUL bytes are stored like any other.
  std::size_t get_line(char* line, std::size_t size);
  // The bytes read ahead, a block read first when none is left; `size` is
  // 0 only at the end of the data. `consume` moves the reading position past
  // that many of them.
  Ahead ahead();
  void consume(std::size_t size);
  // The same past whole lines that a reader took from the bytes ahead
  // itself, all ending alike: in CR LF, or in a bare LF.
  void consume_lines(std::size_t size, bool crlf) {
    lf_after_cr_ = crlf;
    consume(size);
  }
  // Reads on to the end of the data, as get_char would, delivering no byte;
  // NUL bytes and the Ctrl-Z that ends the data are still found.
  void skip_rest();
  // Position of the next character, and a return to it.
  std::int64_t tell() const;
  bool seek(std::int64_t position);
  // Whether the data ended at a Ctrl-Z, not at the end of the file.
  bool ended_at_ctrl_z() const { return at_ctrl_z_; }
  // Whether any block read so far held a NUL byte, which no text holds,
  // and the file's offset of the first.
  bool saw_nul() const { return first_nul_ >= 0; }
  std::int64_t first_nul() const { return first_nul_; }
  // Whether a block read so far held a NUL byte before `offset`.
  bool nul_before(std::int64_t offset) const { return first_nul_ >= 0 && first_nul_ < offset; }
  // From now on `tap` sees every block read; the tap before it is given
  // back, for `tap` to hand the blocks on to.
  Tap* tap(Tap* tap) {
    Tap* before = tap_;
    tap_ = tap;
    return before;
  }
  // The bytes from the reading position on as they stand, no rule applied
  // (at the end of the data, from the Ctrl-Z on): those left in the buffer,
  // then the rest of the file, handed to `take` until it returns false.
  // False where a read failed.
  bool pass_rest(const std::function<bool(const char*, std::size_t)>& take);
  // The same up to the file's offset `end` (data that was read before, as
  // after a seek back): the reading position moves there. False where a
  // read failed, or the file ended first.
  bool pass_to(std::int64_t end, const std::function<void(const char*, std::size_t)>& take);
  // The bytes of the file from `offset` on that the buffer holds, as they
  // stand, to the end of the block read (past a Ctrl-Z too); none where the
  // buffer holds no byte at `offset`. The next read takes them away.
  Bytes buffered(std::int64_t offset) const;

  // Writing.

  // Writes `size` characters, NUL bytes included.
  void put_run(const char* data, std::size_t size);
  // Writes bytes as they stand, which is right only for bytes that reading
  // and writing back leave unchanged (lines that end in CR LF and hold no
  // other CR).
  void put_bytes(const char* data, std::size_t size);
  // Writes out the buffer. False when it or an earlier write failed.
  bool flush();
  // From now on writes out the buffer whenever it holds `size` bytes (up
  // to WRITE_BLOCK): a pipe's reader takes the text sooner.
  void write_in(std::size_t size);
  // The bytes that put_run would write for `text`.
  std::string as_written(const std::string& text) const;
  // Whether the sink wants no more.
  bool done() const { return sink_ && sink_->done(); }
  // The characters written from now on are read from `source` (none:
  // null), a line at a time or in runs of lines that all end alike: the
  // stream notes each line end written with put_run that stood in the
  // source's bytes as an LF after no CR, which it writes as CR LF.
  void copies(const Stream* source) { source_ = source; }
  // Whether it wrote such a line end: the line ends change.
  bool wrote_crlf_for_lf() const { return wrote_crlf_for_lf_; }
  // The handle written to; -1 for a sink.
  int handle() const { return handle_; }

  // The error state: a read or a write failed; the first failure.
  bool error() const { return failed_; }
  host::Error failure() const { return failure_; }

 private:
  enum class Buffering { block, line, none };
  friend Stream& out();
  friend Stream& err();
  static Stream& standard(int which);
  Stream(int handle, Direction direction, Buffering buffering, bool lf_alone);

  bool refill();
  void fail(host::Error error);
  int get_char_slow();
  int take_untested();
  void find_stop();
  std::size_t find(std::size_t from, char byte) const;
  std::size_t find_ctrl_z(std::size_t from);
  void put_expanded(const char* data, std::size_t size);
  void put_bytes_across(const char* data, std::size_t size);

  host::Host* host_;
  int handle_;
  Sink* sink_ = nullptr;
  Tap* tap_ = nullptr;
  const Stream* source_ = nullptr;  // writing: where the characters were read
  bool writing_;
  bool owns_handle_ = false;
  Buffering buffering_ = Buffering::block;
  bool lf_alone_ = false;   // writing: an LF stays an LF (a POSIX console)
  bool at_end_ = false;     // the data has ended: Ctrl-Z, end of file or a failed read
  bool at_ctrl_z_ = false;  // ...at a Ctrl-Z
  bool lf_after_cr_ = false;
  bool wrote_crlf_for_lf_ = false;
  char last_put_ = 0;  // writing: the last character put_run wrote
  std::int64_t first_nul_ = -1;
  bool failed_ = false;
  host::Error failure_;
  std::int64_t base_ = 0;  // file offset of buffer_[0], while reading
  std::size_t pos_ = 0;
  std::size_t len_ = 0;   // bytes in the buffer (reading) or its capacity (writing)
  std::size_t stop_ = 0;  // reading: buffer_[pos_, stop_) holds neither CR nor Ctrl-Z
  std::size_t next_cr_ = 0;
  std::size_t next_z_ = 0;
  std::unique_ptr<char[]> buffer_;
};

// The bytes a file's writing stream writes for `size` characters: each LF
// as CR LF, nothing else changed.
std::string as_written(const char* text, std::size_t size);

// Standard output and standard error, made on the host in use. Their lines
// end as the host's console lines do: with CR LF on Windows, with LF
// elsewhere; files always by the MS-DOS rules. Standard output is written
// out at each line end on a console, standard error at every write.
Stream& out();
Stream& err();

// Flushes standard output. Returns the process exit status.
int end_run(int status);

}  // namespace text

#endif

#include "text_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "byte_scan.hpp"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace text {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CTRL_Z = '\x1a';

Host* current_host = nullptr;
FILE* first_open = nullptr;
FILE* standard[2] = {nullptr, nullptr};

Host& host() {
  return current_host ? *current_host : system_host();
}

FILE* make(Host& host, int handle, bool writing, Buffering buffering) {
  FILE* stream = new FILE();
  stream->host = &host;
  stream->handle = handle;
  stream->writing = writing;
  stream->buffering = buffering;
  stream->buffer = new char[BLOCK];
  stream->len = writing ? BLOCK : 0;
  return stream;
}

void release(FILE* stream) {
  delete[] stream->buffer;
  delete stream;
}

void remember(FILE* stream) {
  FILE** last = &first_open;
  while (*last)
    last = &(*last)->next_open;
  *last = stream;
}

void forget(FILE* stream) {
  for (FILE** at = &first_open; *at; at = &(*at)->next_open) {
    if (*at == stream) {
      *at = stream->next_open;
      return;
    }
  }
}

std::size_t find(const FILE* stream, std::size_t from, char byte) {
  const void* hit = std::memchr(stream->buffer + from, byte, stream->len - from);
  return hit ? static_cast<const char*>(hit) - stream->buffer : stream->len;
}

// Finds the end of the plain run that starts at pos, searching again only
// for a special byte that pos has passed.
void find_stop(FILE* stream) {
  if (stream->next_cr < stream->pos)
    stream->next_cr = find(stream, stream->pos, CR);
  if (stream->next_z < stream->pos)
    stream->next_z = find(stream, stream->pos, CTRL_Z);
  stream->stop = std::min(stream->next_cr, stream->next_z);
}

bool refill(FILE* stream) {
  if (stream->at_end)
    return false;
  stream->base += static_cast<std::int64_t>(stream->len);
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  long got = stream->host->read(stream->handle, stream->buffer, BLOCK);
  if (got <= 0) {
    stream->failed = stream->failed || got < 0;
    stream->at_end = true;
    return false;
  }
  stream->len = static_cast<std::size_t>(got);
  stream->next_cr = find(stream, 0, CR);
  stream->next_z = find(stream, 0, CTRL_Z);
  stream->stop = std::min(stream->next_cr, stream->next_z);
  return true;
}

// Delivers the byte at pos untested, as the byte after a CR is.
int take_untested(FILE* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return END;
  int c = static_cast<unsigned char>(stream->buffer[stream->pos++]);
  find_stop(stream);
  return c;
}

void put_bytes(const char* data, std::size_t size, FILE* stream) {
  while (size > 0) {
    if (stream->pos == stream->len)
      flush(stream);
    std::size_t part = std::min(size, stream->len - stream->pos);
    std::memcpy(stream->buffer + stream->pos, data, part);
    stream->pos += part;
    data += part;
    size -= part;
  }
}

void put_expanded(const char* data, std::size_t size, FILE* stream) {
  const char* end = data + size;
  while (data < end) {
    const char* lf = static_cast<const char*>(std::memchr(data, LF, end - data));
    if (!lf) {
      put_bytes(data, end - data, stream);
      return;
    }
    put_bytes(data, lf - data, stream);
    put_bytes("\r\n", 2, stream);
    data = lf + 1;
  }
}

void append_number(std::string& text, std::int64_t number) {
  char digits[24];
  std::size_t n = 0;
  std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : number;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (number < 0)
    text += '-';
  while (n > 0)
    text += digits[--n];
}

FILE* make_standard(int which) {
  int handle = which + 1;
  Buffering buffering = which == 1                  ? Buffering::None
                        : host().is_console(handle) ? Buffering::Line
                                                    : Buffering::Block;
  return make(host(), handle, true, buffering);
}

}  // namespace

void use_host(Host* replacement) {
  for (FILE*& stream : standard) {
    if (stream)
      release(stream);
    stream = nullptr;
  }
  current_host = replacement;
}

FILE* open_read(const char* name) {
  int handle = host().open_read(name);
  if (handle < 0)
    return nullptr;
  FILE* stream = make(host(), handle, false, Buffering::Block);
  remember(stream);
  return stream;
}

FILE* open_write(const char* name, const FILE* keep) {
  int handle = host().open_write(name, keep ? keep->handle : -1);
  if (handle < 0)
    return nullptr;
  FILE* stream = make(host(), handle, true, Buffering::Block);
  remember(stream);
  return stream;
}

FILE* out() {
  if (!standard[0])
    standard[0] = make_standard(0);
  return standard[0];
}

FILE* err() {
  if (!standard[1])
    standard[1] = make_standard(1);
  return standard[1];
}

int get_char_slow(FILE* stream) {
  if (stream->pos == stream->len && !refill(stream))
    return END;
  if (stream->pos < stream->stop)
    return static_cast<unsigned char>(stream->buffer[stream->pos++]);
  if (stream->buffer[stream->pos] == CTRL_Z) {
    // The position stays on the Ctrl-Z, so a return to it ends the data again.
    stream->at_end = true;
    return END;
  }
  ++stream->pos;  // a CR: the byte after it takes its place
  return take_untested(stream);
}

std::size_t get_line(char* line, std::size_t size, FILE* stream) {
  std::size_t stored = 0;
  std::size_t room = size - 1;
  while (stored < room) {
    if (stream->pos < stream->stop) {
      const char* run = stream->buffer + stream->pos;
      std::size_t part = std::min(stream->stop - stream->pos, room - stored);
      const void* lf = std::memchr(run, LF, part);
      if (lf)
        part = static_cast<const char*>(lf) - run + 1;
      std::memcpy(line + stored, run, part);
      stored += part;
      stream->pos += part;
      if (lf)
        break;
      continue;
    }
    int c = get_char_slow(stream);
    if (c == END)
      break;
    line[stored++] = static_cast<char>(c);
    if (c == LF)
      break;
  }
  line[stored] = '\0';
  return stored;
}

std::size_t get_run(FILE* stream, const char** run) {
  std::size_t start = stream->pos;
  if (start >= stream->stop) {
    if (get_char_slow(stream) == END)
      return 0;
    start = stream->pos - 1;
  }
  *run = stream->buffer + start;
  std::size_t size = stream->stop - start;
  stream->pos = stream->stop;
  return size;
}

namespace {

// The position after the last LF before `end`; there is one in the 256
// bytes before it.
std::size_t after_last_lf(const char* buffer, std::size_t end) {
  unsigned lf;
  do
    end -= bytes::WIDTH;
  while ((lf = bytes::match(buffer + end, LF)) == 0);
  return end + bytes::last(lf) + 1;
}

}  // namespace

std::size_t get_crlf_lines(FILE* stream, std::size_t longest, const char** run) {
  if (stream->pos == stream->len && !refill(stream))
    return 0;
  const char* buffer = stream->buffer;
  std::size_t end = std::min(stream->len, stream->next_z);
  std::size_t line_start = stream->pos;
  std::size_t i = stream->pos;
  unsigned carry = 0;      // the byte before i is a CR of this run
  bool stretches = false;  // i ends stretches of 256; line_start is not yet known
  // Sixteen bytes at a time, exactly; or 256 at a time where they hold a
  // line end and the current line started at most 256 bytes before them,
  // so that no line there is longer than 512 bytes.
  while (i + bytes::WIDTH <= end) {
    if (i > stream->pos && (stretches || i - line_start <= 256) && longest >= 512 &&
        i + 256 <= end && bytes::paired_lines256(buffer + i)) {
      i += 256;
      stretches = true;
      continue;
    }
    if (stretches) {
      line_start = after_last_lf(buffer, i);
      carry = buffer[i - 1] == CR;
      stretches = false;
    }
    unsigned cr = bytes::match(buffer + i, CR);
    unsigned lf = bytes::match(buffer + i, LF);
    if (lf != (((cr << 1) | carry) & 0xffffu))
      break;  // a lone CR or a bare LF
    carry = cr >> (bytes::WIDTH - 1);
    if (lf != 0) {
      if (i + bytes::first(lf) + 1 - line_start > longest)
        break;
      line_start = i + bytes::last(lf) + 1;
    }
    i += bytes::WIDTH;
  }
  if (stretches)
    line_start = after_last_lf(buffer, i);
  *run = buffer + stream->pos;
  std::size_t size = line_start - stream->pos;
  stream->pos = line_start;
  find_stop(stream);
  return size;
}

void put_crlf_lines(const char* run, std::size_t size, FILE* stream) {
  put_bytes(run, size, stream);
}

void put_char_slow(int c, FILE* stream) {
  char byte = static_cast<char>(c);
  put_run(&byte, 1, stream);
}

void put_run(const char* data, std::size_t size, FILE* stream) {
  put_expanded(data, size, stream);
  bool line_done = stream->buffering == Buffering::Line && std::memchr(data, LF, size);
  if (stream->buffering == Buffering::None || line_done)
    flush(stream);
}

void put_string(const char* s, FILE* stream) {
  put_run(s, std::strlen(s), stream);
}

void print(FILE* stream, const char* format, std::initializer_list<Arg> args) {
  std::string text;
  const Arg* arg = args.begin();
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
      text += (arg++)->string;
      p += 1;
    } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'd' && arg != args.end()) {
      append_number(text, (arg++)->number);
      p += 2;
    } else {
      text += *p;
    }
  }
  put_run(text.data(), text.size(), stream);
}

std::int64_t tell(const FILE* stream) {
  return stream->base + static_cast<std::int64_t>(stream->pos);
}

bool seek(FILE* stream, std::int64_t position) {
  stream->base = position;
  stream->pos = stream->len = stream->stop = stream->next_cr = stream->next_z = 0;
  stream->at_end = !stream->host->seek(stream->handle, position);
  stream->failed = stream->failed || stream->at_end;
  return !stream->at_end;
}

bool error(const FILE* stream) {
  return stream->failed;
}

bool flush(FILE* stream) {
  if (!stream->writing || stream->pos == 0)
    return !stream->failed;
  if (!stream->host->write(stream->handle, stream->buffer, stream->pos))
    stream->failed = true;
  stream->pos = 0;
  return !stream->failed;
}

bool sync(FILE* stream) {
  bool flushed = flush(stream);
  if (!stream->host->sync(stream->handle))
    stream->failed = true;
  return flushed && !stream->failed;
}

bool close(FILE* stream) {
  bool flushed = flush(stream);
  bool closed = stream->host->close(stream->handle);
  forget(stream);
  release(stream);
  return flushed && closed;
}

int end_run(int status) {
  if (standard[0])
    flush(standard[0]);
  while (first_open)
    close(first_open);
  return status & 0xff;
}

namespace {

#ifndef _WIN32
bool same_file(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool empty_file(int fd) {
  int result;
  do
    result = ftruncate(fd, 0);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

class PosixHost : public Host {
 public:
  int open_read(const char* name) override {
    int fd;
    do
      fd = ::open(name, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Opens without truncating first, so that a name which leads back to the
  // file being read (a link) is refused before a byte of it is lost.
  int open_write(const char* name, int not_same_as) override {
    int fd;
    do
      fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
      return -1;
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && !(not_same_as >= 0 && same_file(fd, not_same_as)) &&
                  (!S_ISREG(st.st_mode) || empty_file(fd));
    if (!usable) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  long read(int handle, char* buffer, std::size_t size) override {
    ssize_t got;
    do
      got = ::read(handle, buffer, size);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
  }

  bool write(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t put = ::write(handle, data, size);
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return false;
      data += put;
      size -= static_cast<std::size_t>(put);
    }
    return true;
  }

  bool seek(int handle, std::int64_t offset) override {
    return ::lseek(handle, static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  bool sync(int handle) override {
    int result;
    do
      result = ::fsync(handle);
    while (result != 0 && errno == EINTR);
    return result == 0;
  }

  // A close interrupted by a signal has still released the descriptor.
  bool close(int handle) override { return ::close(handle) == 0 || errno == EINTR; }

  bool is_console(int handle) override { return ::isatty(handle) == 1; }
};
#else
// Windows: Win32 handles, never the C library's text mode, so the only line
// end translation is the streams' own. Handle numbers index `handles`; 1 and
// 2 are standard output and standard error.
class WindowsHost : public Host {
 public:
  WindowsHost()
      : handles{INVALID_HANDLE_VALUE, GetStdHandle(STD_OUTPUT_HANDLE),
                GetStdHandle(STD_ERROR_HANDLE)} {}

  int open_read(const char* name) override {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && is_directory(h)) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  // Opens without emptying first, so that a name which leads back to the
  // file being read (a link) is refused before a byte of it is lost.
  int open_write(const char* name, int not_same_as) override {
    HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return -1;
    bool usable = !is_directory(h) && !(not_same_as >= 0 && !distinct(h, get(not_same_as))) &&
                  (GetFileType(h) != FILE_TYPE_DISK || SetEndOfFile(h));
    if (!usable) {
      CloseHandle(h);
      return -1;
    }
    return number(h);
  }

  long read(int handle, char* buffer, std::size_t size) override {
    DWORD got;
    if (!ReadFile(get(handle), buffer, static_cast<DWORD>(size), &got, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long>(got);
  }

  bool write(int handle, const char* data, std::size_t size) override {
    while (size > 0) {
      DWORD put;
      if (!WriteFile(get(handle), data, static_cast<DWORD>(size), &put, nullptr) || put == 0)
        return false;
      data += put;
      size -= put;
    }
    return true;
  }

  bool seek(int handle, std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(get(handle), to, nullptr, FILE_BEGIN) != 0;
  }

  bool sync(int handle) override { return FlushFileBuffers(get(handle)) != 0; }

  bool close(int handle) override {
    HANDLE h = get(handle);
    if (h == INVALID_HANDLE_VALUE)
      return false;
    handles[handle] = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

  bool is_console(int handle) override {
    DWORD mode;
    return GetConsoleMode(get(handle), &mode) != 0;
  }

 private:
  static bool is_directory(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // A device is never the file being read; two disk files are distinct only
  // when the system can tell them apart.
  static bool distinct(HANDLE a, HANDLE b) {
    if (GetFileType(a) != FILE_TYPE_DISK || GetFileType(b) != FILE_TYPE_DISK)
      return true;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           (ia.dwVolumeSerialNumber != ib.dwVolumeSerialNumber ||
            ia.nFileIndexHigh != ib.nFileIndexHigh || ia.nFileIndexLow != ib.nFileIndexLow);
  }

  int number(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE)
      return -1;
    for (std::size_t n = 3; n < handles.size(); ++n) {
      if (handles[n] == INVALID_HANDLE_VALUE) {
        handles[n] = h;
        return static_cast<int>(n);
      }
    }
    handles.push_back(h);
    return static_cast<int>(handles.size() - 1);
  }

  HANDLE get(int handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < handles.size() ? handles[handle]
                                                                            : INVALID_HANDLE_VALUE;
  }

  std::vector<HANDLE> handles;
};
#endif

}  // namespace

Host& system_host() {
#ifdef _WIN32
  static WindowsHost host;
#else
  static PosixHost host;
#endif
  return host;
}

}  // namespace text

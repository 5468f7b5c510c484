/* The least a safe cleaner does to a folder of maps: floor NAME.map ...
 *
 * Each map, named in the current folder: opened, read to the end and closed;
 * a map with no line holding "0" is done. Else its cleaned text goes to a new
 * file in the folder, and the map is linked to its backup's name, NAME.bak
 * (an older backup there is removed first). Once a group of up to 500 maps is
 * so far, one syncfs brings the new files and the links onto the disk; then
 * each new file is renamed over its map, and one fsync of the folder makes the
 * names last. Nine calls a map that changes, four a map that does not, and an
 * older backup adds two: the link that fails and the removal.
 *
 * Every failure ends the run with a message and status 2; a map's original is
 * at every moment its map or its backup.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { GROUP = 500 };

static char* text;
static size_t room;

static void fail(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(2);
}

static size_t read_whole(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail("open", name);
  size_t size = 0;
  for (;;) {
    if (size == room) {
      room = room ? room * 2 : 1 << 16;
      text = realloc(text, room);
      if (!text)
        fail("memory for", name);
    }
    ssize_t got = read(fd, text + size, room - size);
    if (got < 0)
      fail("read", name);
    if (got == 0)
      break;
    size += (size_t)got;
  }
  if (close(fd) != 0)
    fail("close", name);
  return size;
}

/* Moves the lines that hold no "0" to the front; returns their length, or
 * size itself when no line holds "0". */
static size_t clean(size_t size) {
  char *end = text + size, *out = text;
  const char* line = text;
  int changed = 0;
  while (line < end) {
    const char* stop = memchr(line, '\n', (size_t)(end - line));
    stop = stop ? stop + 1 : end;
    if (memmem(line, (size_t)(stop - line), "\"0\"", 3)) {
      changed = 1;
    } else if (changed) {
      memmove(out, line, (size_t)(stop - line));
      out += stop - line;
    } else {
      out += stop - line;
    }
    line = stop;
  }
  return changed ? (size_t)(out - text) : size;
}

static char* with_ending(const char* name, const char* prefix, const char* ending) {
  size_t stem = strlen(name);
  if (stem > 4 && strcasecmp(name + stem - 4, ".map") == 0 && *ending)
    stem -= 4;
  char* made = malloc(strlen(prefix) + stem + strlen(ending) + 1);
  if (!made)
    fail("memory for", name);
  sprintf(made, "%s%.*s%s", prefix, (int)stem, name, ending);
  return made;
}

static void write_whole(const char* name, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    fail("create", name);
  for (size_t done = 0; done < size;) {
    ssize_t put = write(fd, text + done, size - done);
    if (put < 0)
      fail("write", name);
    done += (size_t)put;
  }
  if (close(fd) != 0)
    fail("close", name);
}

static void link_backup(const char* map, const char* backup) {
  if (link(map, backup) == 0)
    return;
  if (errno != EEXIST || unlink(backup) != 0 || link(map, backup) != 0)
    fail("link", backup);
}

int main(int argc, char** argv) {
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0)
    fail("open", ".");
  const char* changed[GROUP];
  char* fresh[GROUP];
  for (int first = 1; first < argc; first += GROUP) {
    int count = 0;
    for (int i = first; i < argc && i < first + GROUP; i++) {
      const char* map = argv[i];
      if (strchr(map, '/'))
        fail("a name in the current folder, not", map);
      size_t size = read_whole(map);
      size_t kept = clean(size);
      if (kept == size)
        continue;
      char* backup = with_ending(map, "", ".bak");
      fresh[count] = with_ending(map, ".", "~floor");
      write_whole(fresh[count], kept);
      link_backup(map, backup);
      free(backup);
      changed[count++] = map;
    }
    if (count == 0)
      continue;
    if (syncfs(folder) != 0)
      fail("syncfs", ".");
    for (int i = 0; i < count; i++) {
      if (rename(fresh[i], changed[i]) != 0)
        fail("rename", fresh[i]);
      free(fresh[i]);
    }
    if (fsync(folder) != 0)
      fail("fsync", ".");
  }
  return 0;
}

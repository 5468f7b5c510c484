// Another Windows program that renames a folder: tries MoveFileExW once
// and says "moved", or "refused" with the error, on standard output.
//
//   move_folder FROM TO
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3)
    return 2;
  if (MoveFileExW(argv[1], argv[2], 0)) {
    std::printf("moved\n");
    return 0;
  }
  std::printf("refused: %lu\n", GetLastError());
  return 1;
}

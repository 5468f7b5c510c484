// Another Windows program that has a file open: opens NAME with the access
// and sharing given, says "held" on standard output, and keeps it open
// until a file named UNTIL appears (at most a minute).
//
//   hold_open ACCESS SHARE NAME UNTIL
//   ACCESS  r, w or rw: read and write access
//   SHARE   the others it lets in, any of r w d (read, write, delete), or -
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5)
    return 2;
  DWORD access = 0, share = 0;
  for (const wchar_t* p = argv[1]; *p; ++p)
    access |= *p == L'r' ? GENERIC_READ : *p == L'w' ? GENERIC_WRITE : 0;
  for (const wchar_t* p = argv[2]; *p; ++p)
    share |= *p == L'r'   ? FILE_SHARE_READ
             : *p == L'w' ? FILE_SHARE_WRITE
             : *p == L'd' ? FILE_SHARE_DELETE
                          : 0;
  HANDLE file = CreateFileW(argv[3], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("not held: %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (int waited = 0; waited < 3000 && GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES;
       ++waited)
    Sleep(20);
  CloseHandle(file);
  return 0;
}

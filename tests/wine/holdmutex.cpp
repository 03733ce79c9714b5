// Holds a named mutex, or a file open, for a test, on both targets.
//
//   holdmutex <mutex-name>
//   holdmutex --file <path>
//
// Creates the mutex and prints "held", or "exists" when another process
// already has one of that name, or "failed"; or opens the file as a program
// that keeps it open does, without letting it be deleted (others may read
// and write it), and prints "held" or "failed". Then keeps it until its
// standard input reaches end of file. A runner takes the recorder's guard
// or holds a volume this way and lets go of it by closing the pipe. Built
// for Windows it is a Windows program under Wine; built for Linux a native
// one (whose mutex is the platform layer's, in Wine's servers too).
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

int main(int argc, char** argv) {
  const bool file = argc == 3 && std::strcmp(argv[1], "--file") == 0;
  if (argc != 2 && !file) {
    std::fprintf(stderr, "usage: holdmutex <mutex-name> | holdmutex --file <path>\n");
    return 2;
  }
  HANDLE held = NULL;
  const char* state = "held";
  if (file) {
    held = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) {
      held = NULL;
      state = "failed";
    }
  } else {
    held = CreateMutexA(NULL, FALSE, argv[1]);
    // Read before any other call can change it.
    DWORD error = GetLastError();
    if (held == NULL) {
      state = "failed";
    } else if (error == ERROR_ALREADY_EXISTS) {
      state = "exists";
    }
  }
  std::printf("%s\n", state);
  std::fflush(stdout);

  char chunk[256];
  while (std::fread(chunk, 1, sizeof chunk, stdin) > 0) {
  }
  if (held != NULL) CloseHandle(held);
  return 0;
}

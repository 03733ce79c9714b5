/* Holds a named mutex in the Wine prefix it runs in, for the Linux build.
 *
 * A Windows program under Wine sees only the named objects of its prefix's
 * Wine server, not a Linux program's lock file. So where the Linux program
 * creates a named mutex that a Windows program of a prefix must see (the
 * recorder's guard), it starts this helper there with `wine`, and the helper
 * creates the mutex in that server and keeps it.
 *
 *   standard input   one line: the mutex's name in Windows-1251, each byte
 *                    as two hex digits (no code page or command line stands
 *                    between the name and this program); then nothing until
 *                    end of file, when the helper ends and the name is free
 *   standard output  one line: "guard created", "guard exists" (another
 *                    program of the prefix has the name) or "guard failed N"
 *                    (CreateMutexW's error N)
 *
 * End of file comes when the Linux program closes the pipe or ends, however
 * it ends, so the name is held exactly as long as that program lives.
 */
#include <windows.h>

static HANDLE in;
static HANDLE out;

static void Say(const char* text) {
  DWORD written;
  WriteFile(out, text, (DWORD)lstrlenA(text), &written, NULL);
}

/* "guard failed N\n" (no user32 for wsprintf: a console program that loads
   it may set off the prefix's desktop). */
static void SayFailed(DWORD error) {
  char line[32] = "guard failed ";
  char digits[12];
  int n = 0, at = lstrlenA(line);
  do {
    digits[n++] = (char)('0' + error % 10);
    error /= 10;
  } while (error > 0);
  while (n > 0) line[at++] = digits[--n];
  line[at++] = '\n';
  line[at] = '\0';
  Say(line);
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The name's line read and decoded; FALSE for a line that is not one. */
static BOOL ReadName(char* name, int size) {
  int length = 0, high = -1;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, NULL) || got == 0) return FALSE;
    if (c == '\n') break;
    int digit = HexDigit(c);
    if (digit < 0) return FALSE;
    if (high < 0) {
      high = digit;
      continue;
    }
    if (length + 1 >= size) return FALSE;
    name[length++] = (char)(high * 16 + digit);
    high = -1;
  }
  if (high >= 0 || length == 0) return FALSE;
  name[length] = '\0';
  return TRUE;
}

int main(void) {
  char name[1024];
  WCHAR wide[1024];
  char rest[256];
  DWORD got;
  in = GetStdHandle(STD_INPUT_HANDLE);
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!ReadName(name, sizeof name)) {
    SayFailed(ERROR_INVALID_NAME);
    return 1;
  }
  /* The program names its objects in Windows-1251, whatever this process's
     own code page is. */
  if (MultiByteToWideChar(1251, 0, name, -1, wide, sizeof wide / sizeof wide[0]) == 0) {
    SayFailed(ERROR_INVALID_NAME);
    return 1;
  }
  HANDLE mutex = CreateMutexW(NULL, FALSE, wide);
  DWORD error = GetLastError();
  if (mutex == NULL) {
    SayFailed(error);
    return 1;
  }
  Say(error == ERROR_ALREADY_EXISTS ? "guard exists\n" : "guard created\n");
  while (ReadFile(in, rest, sizeof rest, &got, NULL) && got > 0) {
  }
  CloseHandle(mutex);
  return 0;
}

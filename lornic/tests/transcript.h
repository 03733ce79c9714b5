/* What the callers of the library's tests (abi_caller.cpp, c_caller.c)
 * share: the system calls they declare themselves, having no run-time
 * library where clang builds them for Microsoft's ABI, and their
 * transcript, one line per call and result written to standard output,
 * with the checks that count failures. C and C++. */
#ifndef LORNIC_TESTS_TRANSCRIPT_H
#define LORNIC_TESTS_TRANSCRIPT_H

#if defined(__cplusplus)
extern "C" {
#endif
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
__declspec(dllimport) unsigned __stdcall waveInGetNumDevs(void);
__declspec(dllimport) unsigned __stdcall waveOutGetNumDevs(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
#if defined(__cplusplus)
}
#endif

static char g_line[512];
static int g_length;
static int g_failures;

static inline void Put(const char* text) {
  while (*text && g_length < (int)sizeof g_line - 2) g_line[g_length++] = *text++;
}

static inline void PutInt(int value) {
  char digits[12];
  char one[2] = {0, 0};
  int n = 0;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) Put("-");
  while (n) {
    one[0] = digits[--n];
    Put(one);
  }
}

static inline void EndLine(void) {
  unsigned long written = 0;
  g_line[g_length++] = '\n';
  WriteFile(GetStdHandle((unsigned long)-11), g_line, (unsigned long)g_length, &written, 0);
  g_length = 0;
}

static inline void Check(int ok, const char* what, int line) {
  if (ok) return;
  ++g_failures;
  Put("FAILED at line ");
  PutInt(line);
  Put(": ");
  Put(what);
  EndLine();
}

#define CHECK(condition) Check((condition) ? 1 : 0, #condition, __LINE__)

static inline int Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

/* "--name=value" from the command line, copied into `value`. */
static inline int Argument(const char* name, char* value, int size) {
  const char* p;
  for (p = GetCommandLineA(); *p; ++p) {
    const char* n = name;
    const char* q = p + 2;
    int quoted = 0, i = 0;
    if (p[0] != '-' || p[1] != '-') continue;
    while (*n && *q == *n) ++q, ++n;
    if (*n || *q != '=') continue;
    for (++q; *q && (quoted || *q != ' '); ++q) {
      if (*q == '"') {
        quoted = !quoted;
        continue;
      }
      if (i < size - 1) value[i++] = *q;
    }
    value[i] = 0;
    return 1;
  }
  value[0] = 0;
  return 0;
}

/* The last line, and the exit code: 0 when every check passed. */
static inline int Finish(void) {
  if (g_failures) {
    Put("checks failed: ");
    PutInt(g_failures);
  } else {
    Put("all checks passed");
  }
  EndLine();
  return g_failures ? 1 : 0;
}

#endif /* LORNIC_TESTS_TRANSCRIPT_H */

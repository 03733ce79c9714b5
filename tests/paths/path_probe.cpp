// What the file calls make of Windows paths, for the table of cases that
// holds the Linux build to what Wine does (path_table.py). The same program
// is built for both targets: under Wine it measures Wine, on Linux the
// POSIX layer.
//
//   path_probe < CASES
//
// Each line of CASES is "OPERATION PATH" (PATH in the ANSI code page, up to
// the line's end); each answer is the line again, " => " and what came of
// it, bytes beyond ASCII and controls written as \xNN:
//   full PATH    GetFullPathNameA: the full path and "[file NAME]", the
//                part it gives as the file's name, or "error N"
//   open PATH    CreateFileA for reading an existing file: "content " and
//                the file's first bytes, or "error N"
//   find PATH    FindFirstFileA and FindNextFileA: the names in the order
//                given, each followed by '|', or "error N"
//   create PATH  CreateFileA, a new file ("new" written into it)
//   delete PATH  DeleteFileA
//   cwd          GetCurrentDirectoryA
// and the opens the purge makes, each answering what came of every call:
//   size PATH    CreateFileA for reading, GetFileSize ("size N")
//   rw PATH      CreateFileA for reading and writing an existing file (the
//                channel information file): 78 bytes read, "rw" written
//                at the start ("read N wrote M")
//   append PATH  CreateFileA for writing, OPEN_ALWAYS (the fresh volume's
//                .edx): "edx" written at the end ("appended M")
//   replace PATH CreateFileA for writing, CREATE_ALWAYS (the fresh volume's
//                .wdb and .idx): "fresh" written ("replaced M")
//   grow PATH    CreateFileA for reading and writing, OPEN_ALWAYS (a reserve
//                file): its length, then 5 bytes longer by SetEndOfFile
//                ("grew N to M")
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Error() { return "error " + std::to_string(GetLastError()); }

std::string Full(const std::string& path) {
  char buffer[1024];
  LPSTR part = nullptr;
  SetLastError(0);
  DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, &part);
  if (length == 0) return Error();
  std::string out = Shown(std::string(buffer, length));
  if (part) out += " [file " + Shown(part) + "]";
  return out;
}

std::string Open(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error();
  char buffer[128];
  DWORD done = 0;
  ReadFile(h, buffer, sizeof buffer, &done, nullptr);
  CloseHandle(h);
  return "content " + Shown(std::string(buffer, done));
}

std::string Find(const std::string& pattern) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return Error();
  std::string out;
  do {
    out += Shown(data.cFileName) + "|";
  } while (FindNextFileA(find, &data));
  out += " end " + std::to_string(GetLastError());
  FindClose(find);
  return out;
}

std::string Create(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error();
  DWORD done = 0;
  WriteFile(h, "new", 3, &done, nullptr);
  CloseHandle(h);
  return "created";
}

// "error N" for a call that failed, after what the calls before it gave.
std::string Failed(const std::string& done, const char* call) {
  return done + (done.empty() ? "" : " ") + call + " error " + std::to_string(GetLastError());
}

HANDLE OpenFor(const std::string& path, DWORD access, DWORD disposition) {
  SetLastError(0);
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Size(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Error();
  DWORD size = GetFileSize(h, nullptr);
  std::string out = size == INVALID_FILE_SIZE ? Failed("", "GetFileSize") : "size " + std::to_string(size);
  CloseHandle(h);
  return out;
}

std::string Written(HANDLE h, const char* what, const std::string& done, const char* word) {
  DWORD wrote = 0;
  if (!WriteFile(h, what, static_cast<DWORD>(std::strlen(what)), &wrote, nullptr)) return Failed(done, "WriteFile");
  return done + (done.empty() ? "" : " ") + word + " " + std::to_string(wrote);
}

std::string ReadWrite(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return Error();
  char buffer[78];
  DWORD done = 0;
  std::string out;
  if (!ReadFile(h, buffer, sizeof buffer, &done, nullptr)) {
    out = Failed("", "ReadFile");
  } else {
    out = "read " + std::to_string(done);
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      out = Failed(out, "SetFilePointer");
    } else {
      out = Written(h, "rw", out, "wrote");
    }
  }
  CloseHandle(h);
  return out;
}

std::string Append(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Error();
  std::string out = SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER
                        ? Failed("", "SetFilePointer")
                        : Written(h, "edx", "", "appended");
  CloseHandle(h);
  return out;
}

std::string Flush(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Error();
  std::string out = FlushFileBuffers(h) ? "flushed" : Error();
  CloseHandle(h);
  return out;
}

std::string Replace(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Error();
  std::string out = Written(h, "fresh", "", "replaced");
  CloseHandle(h);
  return out;
}

std::string Grow(const std::string& path) {
  HANDLE h = OpenFor(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return Error();
  std::string out;
  DWORD size = GetFileSize(h, nullptr);
  if (size == INVALID_FILE_SIZE) {
    out = Failed("", "GetFileSize");
  } else if (SetFilePointer(h, 5, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
    out = Failed("length " + std::to_string(size), "SetFilePointer");
  } else if (!SetEndOfFile(h)) {
    out = Failed("length " + std::to_string(size), "SetEndOfFile");
  } else {
    out = "grew " + std::to_string(size) + " to " + std::to_string(GetFileSize(h, nullptr));
  }
  CloseHandle(h);
  return out;
}

std::string Delete(const std::string& path) { return DeleteFileA(path.c_str()) ? "deleted" : Error(); }

std::string Current() {
  char buffer[1024];
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  return length ? Shown(std::string(buffer, length)) : Error();
}

}  // namespace

int main() {
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    size_t blank = text.find(' ');
    std::string operation = text.substr(0, blank);
    std::string path = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    std::string result;
    if (operation == "full") {
      result = Full(path);
    } else if (operation == "open") {
      result = Open(path);
    } else if (operation == "find") {
      result = Find(path);
    } else if (operation == "create") {
      result = Create(path);
    } else if (operation == "delete") {
      result = Delete(path);
    } else if (operation == "size") {
      result = Size(path);
    } else if (operation == "rw") {
      result = ReadWrite(path);
    } else if (operation == "append") {
      result = Append(path);
    } else if (operation == "replace") {
      result = Replace(path);
    } else if (operation == "flush") {
      result = Flush(path);
    } else if (operation == "grow") {
      result = Grow(path);
    } else if (operation == "cwd") {
      result = Current();
    } else {
      result = "unknown operation";
    }
    std::printf("%s => %s\n", Shown(text).c_str(), result.c_str());
    std::fflush(stdout);
  }
  return 0;
}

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

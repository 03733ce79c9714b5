// Makes a scenario's recorder directory through the Win32 calls, so that
// under Wine it is Wine that decides how each name sits on disk (the
// recorder writes its directories so). Used by the scenario runner for
// recorders with names beyond ASCII.
//
//   maketree LIST
//
// LIST holds one entry a line, in the ANSI code page:
//   D<tab>PATH            a directory, and those above it
//   F<tab>PATH<tab>FROM   a file, a copy of FROM
//   S<tab>PATH<tab>SIZE   a file of SIZE bytes that holds no data
// Exit code 0 when every entry was made, 1 otherwise (the entry is named).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool MakeDirectories(const std::string& path) {
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    std::string head = path.substr(0, at);
    if (!CreateDirectoryA(head.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string Parent(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

bool MakeSparse(const std::string& path, long long size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LONG high = static_cast<LONG>(size >> 32);
  bool ok = SetFilePointer(file, static_cast<LONG>(size & 0xFFFFFFFF), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
            SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: maketree LIST\n");
    return 2;
  }
  FILE* list = std::fopen(argv[1], "rb");
  if (!list) {
    std::fprintf(stderr, "maketree: cannot read %s\n", argv[1]);
    return 2;
  }
  char line[4096];
  int failed = 0;
  while (std::fgets(line, sizeof line, list)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      size_t tab = text.find('\t', from);
      fields.push_back(text.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    bool ok = false;
    if (fields.size() == 2 && fields[0] == "D") {
      ok = MakeDirectories(fields[1]);
    } else if (fields.size() == 3 && fields[0] == "F") {
      ok = MakeDirectories(Parent(fields[1])) && CopyFileA(fields[2].c_str(), fields[1].c_str(), FALSE);
    } else if (fields.size() == 3 && fields[0] == "S") {
      ok = MakeDirectories(Parent(fields[1])) && MakeSparse(fields[1], std::atoll(fields[2].c_str()));
    }
    if (!ok) {
      std::fprintf(stderr, "maketree: not made (error %lu): %s\n", GetLastError(), text.c_str());
      ++failed;
    }
  }
  std::fclose(list);
  return failed ? 1 : 0;
}

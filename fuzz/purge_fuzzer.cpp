// The start-up and the purge of channel 0 over a recorder directory built
// from the input: the INI file, the channel's directories with whatever
// names and lengths the recorder (or anybody) left there, its information
// and reserve files, the security file. Each input gets a fresh directory
// on a memory file system, which is the current directory for the run (the
// program takes its files from there) and is removed afterwards.
//
// Beyond "no crash, no read out of bounds", every run is held to what a
// purge may do on disk:
//   - nothing outside the channel's database and the log changes or
//     appears (the security file and its backup may only take each other's
//     bytes, as the reader keeps the two copies in step);
//   - of the channel's database: the volumes of the range the listing gives
//     are gone (but those nobody may delete), the fresh volume is as the
//     recorder expects it, the information file keeps every byte but the
//     fields the purge sets, volumes outside the range are untouched;
//   - a purge stopped because its directory did not list the same twice,
//     or because a recording of other spelling holds the fresh volume's
//     number, has touched nothing of the channel;
//   - no reserve file gets shorter or goes, and after a failed purge none
//     has changed; after one that succeeds the reserve has grown by the
//     space the volumes freed, and by exactly that where it could;
//   - the log only grows by whole lines;
//   - no descriptor is left open.
// Inputs whose INI file leads the program out of the input directory (an
// absolute path, a drive, "..") are not run. VELMORA_FUZZ_VERBOSE set
// prints what each run came to.
//
// The input, read front to back (bytes past its end read as zero, so the
// empty input is an ordinary recorder: one channel, a good security file):
//
//   byte 0, the layout:
//     bits 0-1  the channel directory on disk: "ch", "CH", none, a file "ch"
//     bits 2-3  its Ext directory: "Ext", "EXT", none, a file
//     bits 4-5  its reserve directory: "reserv", "RESERV", none, a file
//     bits 6-7  security file: good; good with a good backup; damaged with
//               a good backup; none
//   byte 1, the INI lines written after those of the records (the first
//   line that matches a key wins, so these are the fallbacks):
//     bits 0-1  Channels=1 | Channels = 32 ; all | none | Channels="1"
//     bits 2-4  ChannelPath[0]: "ch\" | "CH\" | "ch" | ".\ch\" | "ch\\" |
//               none | "ch\Ext\" | ""
//     bits 5-6  MainLogFile: none | "logs\main.log" | "ch\main.log" |
//               "main.log"
//     bit 7     ChannelPath[1]="ch2\", and a second channel directory ch2
//   then records, at most 64, each a byte: its low 3 bits the kind, its
//   high 5 bits (p) a parameter:
//     0 volume-like file   + name byte, number byte, length byte. Where by
//                          p & 3: channel directory, Ext directory, glued to
//                          "ch" in the top directory, ch2; p & 4 a directory
//                          instead of a file, p & 8 read-only. The name byte:
//                          prefix (bits 0-2), "Vol" (bits 3-4), extension
//                          (bits 5-7) from the tables below.
//     1 reserve-like file  + number byte, length byte. Name form by p & 7;
//                          p & 8 in the channel directory instead of
//                          reserv, p & 16 read-only.
//     2 named file         + length n, n bytes. Name by p & 7 (Name.Chd of
//                          either channel, the logs, the credential store,
//                          "logs"); content by p >> 3: the bytes, a length
//                          from the length table (index n & 15, for the
//                          credential store n & 7; no bytes follow), a
//                          directory, the bytes read-only.
//     3 raw INI text       + length n, n bytes, as they are.
//     4 INI line           + value byte. Key by p & 7, spelling by p >> 3;
//                          quoting by the value's bits 0-1, the value from
//                          the value table by its bits 2-7.
//     5 security bytes     + length n, n bytes: the main file (p & 1 = 0) or
//                          the backup, with the checksum made right (p & 2).
//     6 any name           + length n, n bytes of name: a file of that name
//                          ('/' and NUL made '_') in the channel, Ext,
//                          reserv or top directory (p & 3), its length from
//                          the length table (index p >> 2).
//     7 information file   + length n, n bytes: "ChannelInform.Chd" of ch
//                          (of ch2 with p & 8): the bytes repeated to
//                          n + 40 * (p & 7) bytes (zeros without bytes);
//                          p & 16 read-only.
//
// Numbers in names come from a table of edges (32-bit limits, signs, blanks,
// no digits, leading zeros, overflow) or, from 32 on, are small decimals.
// Lengths come from a table of edges (2 GiB, 4 GiB, 1,000,000,000, the
// kilobyte rounding) or are a few kilobytes; long ones are sparse, so an
// input costs little memory whatever lengths it names.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/error_class.h"
#include "config/channel_list.h"
#include "config/simple_ini.h"
#include "config/simple_log.h"
#include "database/layout.h"
#include "database/volume_walk.h"
#include "fuzz_support.h"
#include "security/secret_ini.h"

// The reserve grows by lengths set without writing, and allocated for real
// where the file system can. On a memory file system that would cost
// gigabytes of memory per input, so this process's file system allocates at
// most a megabyte at a time and reports larger requests as unsupported; the
// platform layer then sets the plain length, as wherever a file system
// cannot allocate.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (length > (off_t{1} << 20)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

namespace {

std::string g_Home;  // the current directory the fuzzer was started in

[[noreturn]] void Fail(const std::string& what, const std::string& name = std::string()) {
  std::fprintf(stderr, "purge fuzzer: %s%s%s\n", what.c_str(), name.empty() ? "" : ": ", name.c_str());
  // Back where the fuzzer was started, so that the input is written where
  // it was asked to be.
  if (chdir(g_Home.c_str()) != 0) std::fprintf(stderr, "purge fuzzer: cannot go back to %s\n", g_Home.c_str());
  std::abort();
}

// ---- The input ----------------------------------------------------------------

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  bool Done() const { return left_ == 0; }
  uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  std::string Bytes(size_t n) {
    if (n > left_) n = left_;
    std::string bytes(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    left_ -= n;
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

// clang-format off
const char* const kNumbers[32] = {
    "0", "1", "-1", "2147483647", "-2147483648", "2147483646", "-2147483647", "2147483648",
    "4294967295", "4294967296", "99999999999", "+5", "-0", " 7", "", "x",
    "007", "5x", "- 5", "--5", "1000000000", "999999999", "-1000000000", "1000000001",
    "\t3", "3 ", "-2147483649", "2", "5.3", "3", "+2147483647", "18446744073709551616"};
// clang-format on

std::string NumberText(uint8_t n) { return n < 32 ? kNumbers[n] : std::to_string(n - 32); }

const uint64_t kLengths[16] = {
    0,          1,          22,         114,         1023,        1024,       1535,       1536,
    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000, 0x1000005FF, 3ull << 30, 1000000000, 1u << 20,
};

uint64_t VolumeLength(uint8_t l) { return l < 16 ? kLengths[l] : (l - 16) * 97ull; }

const uint64_t kReserveLengths[16] = {
    0,           1,           999999999, 1000000000, 1000000001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
    0x100000000, 0x100000005, 999999000, 1u << 30,   4096,       999998977,  5000000000, 500000000,
};

uint64_t ReserveLength(uint8_t l) { return l < 16 ? kReserveLengths[l] : (l - 16) * 4099ull; }

// Keys of the INI lines (kind 4) and the values they are given.
const char* const kKeys[8] = {"Channels",       "MainLogFile",     "ChannelPath[0]",  "ChannelPath[1]",
                              "ChannelPath[2]", "ChannelPath[31]", "ChannelPath[32]", "ChannelPath[10]"};

const std::vector<std::string>& Values() {
  // clang-format off
  static const std::vector<std::string> values = {
      // channel directories
      "ch\\", "CH\\", "ch", "ch2\\", ".\\ch\\", "ch\\\\", "ch\\Ext\\", "ch\\reserv\\", "", " ch\\", "ch \\",
      "Ch\\", "ch2", "ch\\.\\", "nothere\\", "ch\\Name.Chd\\", "korvo.ini\\", "*\\", "ch?\\",
      std::string(250, 'a') + "\\", "ch\\" + std::string(240, 'b') + "\\", "ch\\" + std::string(255, 'c'),
      "ch\\Ext\\Ext\\", "CH\\EXT\\", "ch\\RESERV\\", "ch2\\Ext\\",
      // logs, some of them the channel's or the program's own files
      "main.log", "Vastel.log", "logs\\main.log", "ch\\main.log", "ch\\Ch0Vol3.idx", "ch\\ChannelInform.Chd",
      "ch\\reserv\\Reserv0.space", "SecurInf.cfg", "Securinf.bkp", "korvo.ini", "ch\\Ext\\", "ch2\\Name.Chd",
      "ch\\Ext\\Ch0Vol2.edx", "ch\\Ch0Vol2.wdb", "ch\\Ch0Vol2.edb", "chExt\\Ch0Vol3.edx", "chCh0Vol3.idx",
      // numbers
      "1", "0", "-1", "2147483647", "2147483648", "-2147483649", "99999999999", "+3", " 4 ", "32", "x", "1x",
      "4294967297"};
  // clang-format on
  return values;
}

// ---- The recorder directory ---------------------------------------------------

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

// Lays the input's files down under the input directory. A directory holds
// at most one spelling of a name, whatever its letter case, as on Windows:
// a name that differs from one already there only in case is not made.
class Recorder {
 public:
  explicit Recorder(const std::string& root) : root_(root) {}

  // The places files go, as the layout made them; empty when not there
  // ("." is the input directory itself).
  enum Place { kChannel, kExt, kReserv, kTop, kChannel2 };
  std::string Dir(Place place) const {
    switch (place) {
      case kChannel: return channel_;
      case kExt: return ext_;
      case kReserv: return reserv_;
      case kTop: return ".";
      case kChannel2: return channel2_;
    }
    return "";
  }

  void Layout(uint8_t layout, bool second) {
    int channel = layout & 3;
    if (channel == 3) PutFile("ch", "channel", 0, false);
    if (channel < 2 && MakeDir(channel == 0 ? "ch" : "CH")) {
      channel_ = channel == 0 ? "ch" : "CH";
      ext_ = Subdirectory((layout >> 2) & 3, "Ext", "EXT");
      reserv_ = Subdirectory((layout >> 4) & 3, "reserv", "RESERV");
      PutFile(channel_ + "/ChannelInform.Chd", InformImage(), 0, false);
    }
    if (second && MakeDir("ch2")) {
      channel2_ = "ch2";
      MakeDir("ch2/Ext");
      MakeDir("ch2/reserv");
      PutFile("ch2/ChannelInform.Chd", InformImage(), 0, false);
    }
  }

  // A file of these bytes, lengthened (sparse) to `length` when that is
  // more; false when it cannot be made there.
  bool PutFile(std::string path, const std::string& bytes, uint64_t length, bool readOnly) {
    if (!Claim(&path)) return false;
    int fd = open(Full(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Forget(path);
    bool ok = bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (ok && length > bytes.size()) ok = ftruncate(fd, static_cast<off_t>(length)) == 0;
    if (ok && readOnly) ok = fchmod(fd, 0444) == 0;
    close(fd);
    return ok;
  }

  bool MakeDir(std::string path) {
    if (!Claim(&path)) return false;
    return mkdir(Full(path).c_str(), 0755) == 0 || Forget(path);
  }

 private:
  std::string Full(const std::string& path) const { return root_ + "/" + path; }

  // Makes room for a new entry of this name: none other in its case, the
  // old one of the same spelling removed. A name in the input directory
  // itself loses its "./", so that it has one spelling however placed.
  bool Claim(std::string* name) {
    if (name->compare(0, 2, "./") == 0) name->erase(0, 2);
    const std::string& path = *name;
    std::string folded = Lowered(path);
    auto it = names_.find(folded);
    if (it != names_.end()) {
      if (it->second != path) return false;
      struct stat st;
      if (lstat(Full(path).c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) ? rmdir(Full(path).c_str()) != 0 : unlink(Full(path).c_str()) != 0) return false;
      }
    }
    names_[folded] = path;
    return true;
  }

  bool Forget(const std::string& path) {
    names_.erase(Lowered(path));
    return false;
  }

  // A directory of the channel by the layout's choice: of either spelling,
  // none, or a file in its place; its path when it is a directory.
  std::string Subdirectory(int choice, const char* spelling, const char* capitals) {
    std::string path = channel_ + "/" + (choice == 1 ? capitals : spelling);
    if (choice == 3) PutFile(path, "not a directory", 0, false);
    return choice < 2 && MakeDir(path) ? path : std::string();
  }

  // A channel information record with recognisable bytes where the purge
  // sets nothing.
  static std::string InformImage() {
    std::string image(STChannelInform::kSize, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(0x30 + i);
    return image;
  }

  std::string root_;
  std::map<std::string, std::string> names_;  // folded -> as spelled
  std::string channel_, ext_, reserv_, channel2_;
};

// A security file the reader takes: filler with the checksum made right.
std::string SecurityFile(bool damaged) {
  std::string file(SecretIni::kFileSize, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 131 + 7);
  std::memcpy(&file[0], "Security", 8);
  uint32_t full = 0, shortSum = 0;
  SecretIni::Sums(reinterpret_cast<const uint8_t*>(file.data()), &full, &shortSum);
  if (damaged) full ^= 1;
  for (int i = 0; i < 4; ++i) file[20 + i] = static_cast<char>(full >> (8 * i));
  return file;
}

std::string FixedSecurityFile(std::string bytes) {
  if (bytes.size() < 24) return bytes;
  std::string padded = bytes;
  padded.resize(std::max<size_t>(padded.size(), SecretIni::kFileSize), '\0');
  uint32_t full = 0, shortSum = 0;
  SecretIni::Sums(reinterpret_cast<const uint8_t*>(padded.data()), &full, &shortSum);
  for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<char>(full >> (8 * i));
  return bytes;
}

std::string Quoted(const std::string& value, uint8_t quoting) {
  switch (quoting & 3) {
    case 0: return "\"" + value + "\"";
    case 1: return value;
    case 2: return "\"" + value;
    default: return "\"" + value + ";\"";
  }
}

std::string KeySpelling(const std::string& key, int spelling) {
  std::string out;
  switch (spelling & 3) {
    case 0: return key + "=";
    case 1:
      for (char c : key) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      return out + "=";
    case 2:
      for (char c : key) out += std::string(1, c) + " ";
      return " \t" + out + " = ";
    default: return "; " + key + "=";
  }
}

// The whole input directory from the input; the INI text is returned.
std::string Build(Input& in, Recorder& recorder) {
  uint8_t layout = in.Byte();
  uint8_t defaults = in.Byte();
  recorder.Layout(layout, defaults & 0x80);
  switch (layout >> 6) {
    case 0: recorder.PutFile("SecurInf.cfg", SecurityFile(false), 0, false); break;
    case 1:
      recorder.PutFile("SecurInf.cfg", SecurityFile(false), 0, false);
      recorder.PutFile("Securinf.bkp", SecurityFile(false), 0, false);
      break;
    case 2:
      recorder.PutFile("SecurInf.cfg", SecurityFile(true), 0, false);
      recorder.PutFile("Securinf.bkp", SecurityFile(false), 0, false);
      break;
    default: break;
  }

  using R = Recorder;
  std::string ini;
  for (int record = 0; record < 64 && !in.Done(); ++record) {
    uint8_t head = in.Byte();
    uint8_t p = head >> 3;
    switch (head & 7) {
      case 0: {
        static const char* const prefixes[8] = {"Ch0", "Ch0", "CH0", "ch0", "Ch00", "Ch1", "Ch10", "xCh0"};
        static const char* const vols[4] = {"Vol", "VOL", "vol", "Vo"};
        static const char* const extensions[8] = {".idx", ".wdb", ".edx", ".edb", ".IDX", "", ".idx.bak", ".tmp"};
        uint8_t form = in.Byte();
        std::string number = NumberText(in.Byte());
        uint64_t length = VolumeLength(in.Byte());
        std::string name = std::string(prefixes[form & 7]) + vols[(form >> 3) & 3] + number + extensions[form >> 5];
        static const R::Place places[4] = {R::kChannel, R::kExt, R::kTop, R::kChannel2};
        std::string dir = recorder.Dir(places[p & 3]);
        if (dir.empty()) break;
        std::string path = (p & 3) == 2 ? "ch" + name : dir + "/" + name;
        if (p & 4) {
          recorder.MakeDir(path);
        } else {
          recorder.PutFile(path, "", length, p & 8);
        }
        break;
      }
      case 1: {
        static const char* const forms[8][2] = {{"Reserv", ".space"}, {"Reserv", ".space"},     {"RESERV", ".SPACE"},
                                                {"reserv", ".space"}, {"Reserv", ".space.bak"}, {"Reserv", "space"},
                                                {"Reserv", ".spac"},  {"xReserv", ".space"}};
        std::string number = NumberText(in.Byte());
        uint64_t length = ReserveLength(in.Byte());
        std::string dir = recorder.Dir((p & 8) ? R::kChannel : R::kReserv);
        if (dir.empty()) break;
        recorder.PutFile(dir + "/" + forms[p & 7][0] + number + forms[p & 7][1], "", length, p & 16);
        break;
      }
      case 2: {
        static const std::pair<R::Place, const char*> names[8] = {
            {R::kChannel, "Name.Chd"}, {R::kChannel2, "Name.Chd"},  {R::kTop, "Vastel.log"}, {R::kTop, "main.log"},
            {R::kChannel, "main.log"}, {R::kTop, "SecStorage.ini"}, {R::kExt, "Name.Chd"},   {R::kTop, "logs"}};
        uint8_t n = in.Byte();
        int content = p >> 3;
        std::string bytes = content == 1 ? std::string() : in.Bytes(n);
        std::string dir = recorder.Dir(names[p & 7].first);
        if (dir.empty()) break;
        std::string path = dir + "/" + names[p & 7].second;
        // (The credential store is read whole: a long one would only make
        // the run slow, and its reader has a target of its own.)
        uint64_t length = VolumeLength(names[p & 7].second == std::string("SecStorage.ini") ? n & 7 : n & 15);
        if (content == 2) {
          recorder.MakeDir(path);
        } else {
          recorder.PutFile(path, bytes, content == 1 ? length : 0, content == 3);
        }
        break;
      }
      case 3: ini += in.Bytes(in.Byte()); break;
      case 4: {
        uint8_t value = in.Byte();
        const std::vector<std::string>& values = Values();
        ini += KeySpelling(kKeys[p & 7], p >> 3) + Quoted(values[(value >> 2) % values.size()], value) + "\r\n";
        break;
      }
      case 5: {
        std::string bytes = in.Bytes(in.Byte());
        if (p & 2) bytes = FixedSecurityFile(bytes);
        recorder.PutFile((p & 1) ? "Securinf.bkp" : "SecurInf.cfg", bytes, 0, false);
        break;
      }
      case 6: {
        std::string name = in.Bytes(in.Byte());
        for (char& c : name) {
          if (c == '/' || c == '\0') c = '_';
        }
        static const R::Place places[4] = {R::kChannel, R::kExt, R::kReserv, R::kTop};
        std::string dir = recorder.Dir(places[p & 3]);
        if (name.empty() || name == "." || name == ".." || dir.empty()) break;
        recorder.PutFile(dir + "/" + name, "", VolumeLength(p >> 2), false);
        break;
      }
      default: {
        std::string bytes = in.Bytes(in.Byte());
        size_t length = bytes.size() + 40 * (p & 7);
        std::string image(length, '\0');
        for (size_t i = 0; i < length && !bytes.empty(); ++i) image[i] = bytes[i % bytes.size()];
        std::string dir = recorder.Dir((p & 8) ? R::kChannel2 : R::kChannel);
        if (dir.empty()) break;
        recorder.PutFile(dir + "/ChannelInform.Chd", image, 0, p & 16);
        break;
      }
    }
  }

  static const char* const channels[4] = {"Channels=1\r\n", "Channels = 32 ; all\r\n", "", "Channels=\"1\"\r\n"};
  static const char* const paths[8] = {"ChannelPath[0]=\"ch\\\"\r\n",      "ChannelPath[0]=\"CH\\\"\r\n",
                                       "ChannelPath[0]=\"ch\"\r\n",        "ChannelPath[0]=\".\\ch\\\"\r\n",
                                       "ChannelPath[0]=\"ch\\\\\"\r\n",    "",
                                       "ChannelPath[0]=\"ch\\Ext\\\"\r\n", "ChannelPath[0]=\"\"\r\n"};
  static const char* const logs[4] = {"", "MainLogFile=\"logs\\main.log\"\r\n", "MainLogFile=\"ch\\main.log\"\r\n",
                                      "MainLogFile=\"main.log\"\r\n"};
  ini += std::string("\r\n") + channels[defaults & 3] + paths[(defaults >> 2) & 7] + logs[(defaults >> 5) & 3];
  if (defaults & 0x80) ini += "ChannelPath[1]=\"ch2\\\"\r\n";
  return ini;
}

// ---- Where the program's paths lead -------------------------------------------

// A Windows path relative to the input directory as a key of the snapshot,
// folded: separators made '/', empty and "." components dropped. (Letter
// case is folded because names are found without regard to it.)
std::string Normal(const std::string& windowsPath) {
  // The names as Windows takes them: one before a separator loses one
  // trailing dot, the last one its trailing dots and blanks; an empty name
  // and "." are none.
  std::string out;
  size_t at = 0;
  while (at <= windowsPath.size()) {
    size_t end = windowsPath.find_first_of("\\/", at);
    const bool last = end == std::string::npos;
    if (last) end = windowsPath.size();
    std::string part = windowsPath.substr(at, end - at);
    if (!last && !part.empty() && part.back() == '.') part.pop_back();
    while (last && !part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
    at = end + 1;
  }
  return Lowered(out);
}

// What names glued to this directory start with, folded: "ch\" gives
// "ch/", "ch" gives "ch" (the names are then glued to its last component).
std::string NormalPrefix(const std::string& windowsDir) {
  std::string marked = Normal(windowsDir + "\x01");
  return marked.substr(0, marked.size() - 1);
}

// A path the program may only use inside the input directory: relative, no
// drive, no way up (no name of dots alone: Windows takes "..." for ".."
// before a separator), and no device (NUL, COM1, ...) as its last name.
bool StaysInside(const std::string& path) {
  if (path.empty()) return true;
  if (path[0] == '\\' || path[0] == '/' || path.find(':') != std::string::npos) return false;
  size_t at = 0;
  std::string part;
  while (at <= path.size()) {
    size_t end = path.find_first_of("\\/", at);
    if (end == std::string::npos) end = path.size();
    part = path.substr(at, end - at);
    if (part.size() >= 2 && part.find_first_not_of('.') == std::string::npos) return false;
    at = end + 1;
  }
  std::string device = Lowered(part.substr(0, part.find('.')));
  while (!device.empty() && device.back() == ' ') device.pop_back();
  for (const char* name : {"nul", "aux", "con", "prn", "conin$", "conout$"}) {
    if (device == name) return false;
  }
  return !(device.size() == 4 && (device.compare(0, 3, "com") == 0 || device.compare(0, 3, "lpt") == 0) &&
           device[3] >= '1' && device[3] <= '9');
}

// The INI's paths as the start-up will read them, with the same reader: the
// log and every channel up to the first gap.
bool PathsStayInside() {
  Ini ini("korvo.ini");
  char value[260];
  if (ini.GetString("MainLogFile", value, sizeof value) > 0 && !StaysInside(value)) return false;
  for (int i = 0; i < 32; ++i) {
    std::string key = "ChannelPath[" + std::to_string(i) + "]";
    if (ini.GetString(key.c_str(), value, sizeof value) <= 0) break;
    if (!StaysInside(value)) return false;
  }
  return true;
}

// ---- Snapshots ----------------------------------------------------------------

struct Entry {
  bool directory = false;
  unsigned mode = 0;
  uint64_t size = 0;
  bool whole = true;  // bytes is the whole content; else its first and last 4 KB
  std::string bytes;

  bool operator==(const Entry& o) const {
    return directory == o.directory && mode == o.mode && size == o.size && bytes == o.bytes;
  }
  bool ReadOnly() const { return !directory && !(mode & 0222); }
  // The first and the last bytes, at most 4 KB of them.
  std::string Head(uint64_t n) const { return bytes.substr(0, std::min<uint64_t>(n, 4096)); }
  std::string Tail(uint64_t n) const { return bytes.substr(bytes.size() - std::min<uint64_t>(n, 4096)); }
};

// Every entry under the input directory by its relative path, folded.
struct Snapshot {
  std::map<std::string, Entry> entries;

  const Entry* Find(const std::string& folded) const {
    auto it = entries.find(folded);
    return it == entries.end() ? nullptr : &it->second;
  }
};

const uint64_t kWholeLimit = 1u << 20;

std::string ReadSome(int fd, uint64_t from, size_t size) {
  std::string bytes(size, '\0');
  ssize_t got = pread(fd, &bytes[0], size, static_cast<off_t>(from));
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

void Take(const std::string& root, const std::string& relative, Snapshot* snapshot) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  if (!dir) Fail("cannot list", relative);
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + path;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) Fail("cannot look at", path);
    Entry entry;
    entry.directory = S_ISDIR(st.st_mode);
    entry.mode = st.st_mode & 07777;
    if (!entry.directory) {
      if (!S_ISREG(st.st_mode)) Fail("neither file nor directory", path);
      entry.size = static_cast<uint64_t>(st.st_size);
      int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) Fail("cannot read", path);
      if (entry.size <= kWholeLimit) {
        entry.bytes = ReadSome(fd, 0, entry.size);
      } else {
        entry.whole = false;
        entry.bytes = ReadSome(fd, 0, 4096) + ReadSome(fd, entry.size - 4096, 4096);
      }
      close(fd);
    }
    std::string folded = Lowered(path);
    if (snapshot->entries.count(folded)) Fail("two spellings of one name", path);
    snapshot->entries[folded] = entry;
    if (entry.directory) Take(root, path, snapshot);
  }
}

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  Take(root, "", &snapshot);
  return snapshot;
}

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// ---- The run ------------------------------------------------------------------

const int kNoError = 0;

struct Run {
  bool configured = false;  // past the configuration block: the log exists
  std::string logPath;
  int logWrites = 0;  // lines the log reported written
  bool purged = false;
  int32_t purgeError = kNoError;
  // Channel 0 as the purge saw it.
  std::string channelDir, extDir, prefix;
  bool anyNumber = false;
  int32_t smallest = 0, largest = 0;
  int32_t fresh = 0;
  int32_t lastVolume = 0;
};

int32_t NextVolume(int32_t v) { return v == INT32_MAX ? INT32_MIN : v + 1; }

// The range the channel's listing gives, read before the purge by the
// layout's own name rule, from the scan's starting values: the smallest
// from 1,000,000,000 down, the largest from -1 up.
void ReadRange(const CSaverZaglushka& channel, Run* run) {
  int32_t smallest = 1000000000, largest = -1;
  vastel_db::ListNames(vastel_db::VolumeSearchPattern(channel.ChannelDir, channel.FilePrefix),
                       [&](const WIN32_FIND_DATAA& data) {
                         int32_t number;
                         if (!vastel_db::VolumeNumberFromName(data.cFileName, channel.FilePrefix, &number)) return;
                         smallest = std::min(smallest, number);
                         largest = std::max(largest, number);
                       });
  run->anyNumber = static_cast<int64_t>(largest) - smallest >= 0;
  run->smallest = smallest;
  run->largest = largest;
  run->fresh = run->anyNumber ? NextVolume(largest) : 2;
}

// What the start-up does, up to the purge of channel 0 where the purge
// dialog would be: the INI file, the log, the channel list, the security
// object; the errors caught where its handlers catch them.
Run RunProgram() {
  Run run;
  Ini* ini = new Ini("korvo.ini");
  if (ini->GetInt("Channels") == 0) {  // error 1300: nothing is logged
    delete ini;
    return run;
  }
  char logPath[260];
  run.logPath = ini->GetString("MainLogFile", logPath, sizeof logPath) > 0 ? logPath : "Vastel.log";
  CSimpleLog* log = new CSimpleLog(run.logPath.c_str());
  run.configured = true;
  auto write = [&](const char* text) { run.logWrites += log->Write(text) ? 1 : 0; };
  write("Попытка запуска утилиты очистки БД Vastel.exe");

  GlobalBufferInformation* channels = nullptr;
  SecretIni* secret = nullptr;
  try {
    channels = new GlobalBufferInformation(ini);
    secret = new SecretIni("SecurInf.cfg");
    write("Утилита для очистки БД Vastel.exe запущена успешно");
    if (channels->GetCount() > 0) {
      CSaverZaglushka* channel = channels->ChannelArray[0];
      run.channelDir = channel->ChannelDir;
      run.extDir = channel->ExtDir;
      run.prefix = channel->FilePrefix;
      ReadRange(*channel, &run);
      write("Будет выполнена очистка всех записей канала №1");
      run.purged = true;
      try {
        channel->Purge();
      } catch (ErrorClass& error) {
        run.purgeError = error.Code;
        run.lastVolume = channel->LastVolume;
        throw;
      }
      run.lastVolume = channel->LastVolume;
      write("Очистка записей канала выполнена!");
    }
  } catch (ErrorClass& error) {
    bool expected = run.purged ? (error.Code >= 204 && error.Code <= 208)
                               : (error.Code == 600 || error.Code == 601);
    if (!expected) Fail("an error the run cannot raise there: " + std::to_string(error.Code));
    if (strnlen(error.Text, sizeof error.Text) == sizeof error.Text) Fail("error text unterminated");
    error.Log(log);
  }
  write("Утилита для очистки БД Vastel.exe завершает работу");
  delete secret;
  delete channels;
  delete ini;
  delete log;
  return run;
}

// ---- What the run may have changed --------------------------------------------

int32_t I32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return static_cast<int32_t>(v);
}

// The signed decimal "%ld" gives, between `stem` and `tail`: no sign but a
// minus, no leading zero, within 64 bits.
bool NumberBetween(const std::string& key, const std::string& stem, const std::string& tail, int64_t* number) {
  if (key.size() <= stem.size() + tail.size() || key.compare(0, stem.size(), stem) != 0 ||
      key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string digits = key.substr(stem.size(), key.size() - stem.size() - tail.size());
  bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && (digits.size() > 1 || negative))) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  *number = std::stoll(digits) * (negative ? -1 : 1);
  return true;
}

enum class Kind { Other, Volume, Inform, Reserve };

struct Named {
  Kind kind = Kind::Other;
  int64_t number = 0;
  std::string extension;
};

// Which of the channel's names a folded key is, by the forms the purge
// gives its names.
Named Classify(const Run& run, const std::string& key) {
  Named named;
  if (!run.purged) return named;
  std::string channel = NormalPrefix(run.channelDir);
  std::string ext = NormalPrefix(run.extDir);
  std::string prefix = Lowered(run.prefix);
  const std::pair<const std::string*, const char*> forms[] = {
      {&channel, ".idx"}, {&channel, ".wdb"}, {&ext, ".edx"}, {&ext, ".edb"}};
  for (const auto& form : forms) {
    if (NumberBetween(key, *form.first + prefix + "vol", form.second, &named.number) && named.number >= INT32_MIN &&
        named.number <= INT32_MAX) {
      named.kind = Kind::Volume;
      named.extension = form.second;
      return named;
    }
  }
  if (key == Normal(run.channelDir + "ChannelInform.Chd")) {
    named.kind = Kind::Inform;
    return named;
  }
  if (NumberBetween(key, NormalPrefix(run.channelDir + "reserv\\") + "reserv", ".space", &named.number)) {
    named.kind = Kind::Reserve;
  }
  return named;
}

bool InRange(const Run& run, int64_t v) { return run.anyNumber && v >= run.smallest && v <= run.largest; }

// A log line: "[dd-mm-yyyy  hh:mm.ss]..mmm]  text\r\n".
bool WholeLines(const std::string& text, int* lines) {
  *lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    static const char kForm[] = "00-00-0000  00:00.00]..000]  ";
    if (line.size() < sizeof kForm || line[0] != '[') return false;
    for (size_t i = 0; i + 1 < sizeof kForm; ++i) {
      char c = line[1 + i];
      if (kForm[i] == '0' ? (c < '0' || c > '9') : c != kForm[i]) return false;
    }
    ++*lines;
    at = end + 2;
  }
  return true;
}

void CheckLog(const Run& run, const Entry* before, const Entry* after, const std::string& key) {
  if (!after) {
    // Only a log that could never be opened is not there.
    if (before || run.logWrites > 0) Fail("the log went", key);
    return;
  }
  if (after->directory || (before && (before->directory || before->ReadOnly()))) {
    if (!before || !(*before == *after)) Fail("a log that cannot be written changed", key);
    return;
  }
  size_t old = before ? before->size : 0;
  if (after->size < old || after->mode != (before ? before->mode : after->mode)) Fail("the log shrank", key);
  if (!after->whole || (before && !before->whole)) {
    // Long: its head stays, and it grew.
    if (before && after->Head(old) != before->Head(old)) Fail("the log's head changed", key);
    if (run.logWrites > 0 && after->size == old) Fail("the log did not grow", key);
    return;
  }
  if (before && after->bytes.compare(0, old, before->bytes) != 0) Fail("the log's old lines changed", key);
  int lines = 0;
  if (!WholeLines(after->bytes.substr(old), &lines)) Fail("the log grew by something but whole lines", key);
  if (lines < run.logWrites) Fail("the log lost lines", key);
}

void CheckSecurity(const Snapshot& was, const Snapshot& now, const std::string& key, const std::string& other) {
  const Entry* before = was.Find(key);
  const Entry* after = now.Find(key);
  if (before && after && *before == *after) return;
  // The copy that was read goes over the other one, which stays as it was.
  const Entry* source = was.Find(other);
  const Entry* sourceNow = now.Find(other);
  if (!after || !source || source->directory || !(*after == *source) || !sourceNow || !(*sourceNow == *source))
    Fail("the security file changed, not as a copy of the other one", key);
}

void CheckInform(const Run& run, const Entry* before, const Entry* after, const std::string& key) {
  bool rewritten = run.purgeError == kNoError || run.purgeError == 204;
  if (!before || before->directory || before->ReadOnly() || !rewritten) {
    if (run.purgeError == 207 || run.purgeError == 208) return;  // written in part, as reported
    if ((before == nullptr) != (after == nullptr) || (before && !(*before == *after)))
      Fail("the information file changed without being rewritten", key);
    return;
  }
  if (!after || after->directory || !after->whole) Fail("the information file went", key);
  std::string old = before->bytes;
  const std::string& now = after->bytes;
  if (now.size() != std::max(old.size(), size_t{STChannelInform::kSize}))
    Fail("the information file has a wrong length", key);
  old.resize(now.size(), '\0');
  if (now.compare(0, 6, old, 0, 6) != 0 || now.compare(18, 32, old, 18, 32) != 0 ||
      now.compare(78, std::string::npos, old, 78, std::string::npos) != 0)
    Fail("the information file lost bytes the purge does not set", key);
  if (I32At(now, 6) != 1 || I32At(now, 10) != run.fresh || I32At(now, 14) != 100)
    Fail("the information file does not describe the fresh volume", key);
}

// Whether the directory a folded key lies in is there.
bool ParentThere(const Snapshot& snapshot, const std::string& key) {
  size_t slash = key.rfind('/');
  if (slash == std::string::npos) return true;
  const Entry* parent = snapshot.Find(key.substr(0, slash));
  return parent && parent->directory;
}

void CheckVolume(const Run& run, const Named& named, const Snapshot& now, const Entry* before, const Entry* after,
                 const std::string& key) {
  bool unchanged = (before == nullptr) == (after == nullptr) && (!before || *before == *after);
  bool fresh = named.number == run.fresh;
  if (InRange(run, named.number)) {
    // Every number of the range wraps round to the fresh one: deleted, then
    // written anew; nothing simple holds it.
    if (fresh) return;
    // Gone, but where nobody may delete it; never rewritten.
    if (after && !unchanged) Fail("a volume of the purged range was changed", key);
    if (after && !after->directory && !after->ReadOnly()) Fail("a volume of the purged range is still there", key);
    return;
  }
  if (!fresh || named.extension == ".edb") {
    if (!unchanged) Fail("a volume outside the purged range changed", key);
    return;
  }
  bool done = run.purgeError == kNoError;
  if (named.extension == ".edx") {
    // One entry appended where the file can be written (or made), only by a
    // purge that got so far.
    bool writable = before ? !before->directory && !before->ReadOnly() : ParentThere(now, key);
    if (!done || !writable) {
      if (!unchanged) Fail("the fresh volume's .edx changed though it could get no entry", key);
      return;
    }
    uint64_t old = before ? before->size : 0;
    if (!after || after->directory || after->size != old + 16 || (before && after->Head(old) != before->Head(old)) ||
        (before && before->whole && after->whole && after->bytes.compare(0, old, before->bytes) != 0))
      Fail("the fresh volume's .edx is not its old bytes and one entry", key);
    std::string entry = after->Tail(16);
    if (I32At(entry, 0) != 100 || I32At(entry, 4) != -1 || I32At(entry, 8) != 0 || I32At(entry, 12) != 0)
      Fail("the fresh volume's .edx entry is wrong", key);
    return;
  }
  if (done) {
    bool wdb = named.extension == ".wdb";
    if (!after || !after->whole || after->size != (wdb ? 114u : 22u)) Fail("the fresh volume has a wrong length", key);
    const std::string& b = after->bytes;
    if (wdb ? (b.compare(0, 6, "VolHdr") != 0 || I32At(b, 6) != run.fresh || b.compare(56, 4, "BcHr") != 0 ||
               I32At(b, 60) != 100)
            : (I32At(b, 0) != 100 || I32At(b, 18) != 56))
      Fail("the fresh volume is not the empty volume", key);
  } else if (run.purgeError != 204 && !unchanged) {
    // Only the error of its making leaves it made in part.
    Fail("the fresh volume changed though the purge stopped before it", key);
  }
}

void CheckReserve(const Run& run, const Entry* before, const Entry* after, const std::string& key) {
  if (before && !after) Fail("a reserve file went", key);
  if (!after || (before && *before == *after)) return;
  if (run.purgeError != kNoError) Fail("a reserve file changed though the purge failed", key);
  if (after->directory || (before && (before->directory || before->ReadOnly())) ||
      after->mode != (before ? before->mode : after->mode))
    Fail("a reserve entry changed its kind", key);
  if (before && after->size < before->size) Fail("a reserve file got shorter", key);
  if (after->size > 1000000000 && (!before || after->size != before->size))
    Fail("a reserve file was made longer than 1,000,000,000 bytes", key);
  if (before && after->Head(before->size) != before->Head(before->size)) Fail("a reserve file's bytes changed", key);
}

// Kilobytes of the volume files of these numbers as the purge counts them:
// whole kilobytes per file, the rest of all files pooled and rounded.
int64_t Kilobytes(const Run& run, const Snapshot& snapshot, bool range) {
  int64_t kilobytes = 0, pool = 0;
  for (const auto& entry : snapshot.entries) {
    Named named = Classify(run, entry.first);
    bool counted = range ? InRange(run, named.number) : named.number == run.fresh;
    if (named.kind != Kind::Volume || !counted || entry.second.directory) continue;
    kilobytes += static_cast<int64_t>(entry.second.size / 1024);
    pool += static_cast<int64_t>(entry.second.size % 1024);
  }
  return kilobytes + (pool + 512) / 1024;
}

// The lengths the reserve files get from a need by their rule: from the
// highest number the names in the reserve directory give, each file topped
// up to 1,000,000,000 bytes and new ones made after it; one that cannot be
// opened (a directory, a read-only file) passed over once, a second one
// ending it. Without a reserve directory nothing opens. Folded name ->
// length, for the files the growth reaches.
std::map<std::string, int64_t> ReserveGrowth(const Run& run, const Snapshot& was, int64_t need) {
  const int64_t cap = 1000000000;
  std::map<std::string, int64_t> grown;
  std::string directory = NormalPrefix(run.channelDir + "reserv\\");
  const Entry* reserv = was.Find(directory.substr(0, directory.size() - 1));
  if (need <= 0 || !reserv || !reserv->directory) return grown;
  int64_t highest = 0;
  for (const auto& entry : was.entries) {
    const std::string& key = entry.first;
    if (key.compare(0, directory.size(), directory) != 0) continue;
    std::string name = key.substr(directory.size());
    if (name.find('/') == std::string::npos && name.compare(0, 6, "reserv") == 0 && name.size() >= 12 &&
        name.compare(name.size() - 6, 6, ".space") == 0)
      highest = std::max<int64_t>(highest, vastel_db::ReserveNumberFromName(name.c_str()));
  }
  bool failed = false;
  for (int64_t k = highest; need > 0; ++k) {
    std::string key = directory + "reserv" + std::to_string(k) + ".space";
    const Entry* file = was.Find(key);
    if (file && (file->directory || file->ReadOnly())) {
      if (failed) break;
      failed = true;
      continue;
    }
    int64_t length = file ? static_cast<int64_t>(file->size) : 0;
    int64_t take = length >= cap ? 0 : std::min(cap - length, need);
    grown[key] = length + take;
    need -= take;
  }
  return grown;
}

// The reserve grows by the space the volumes of the range held less what the
// fresh volume holds, file by file as its rule gives, as far as its files
// can take it.
void CheckReserveGrowth(const Run& run, const Snapshot& was, const Snapshot& now, const std::string& logKey) {
  if (!run.purged || run.purgeError != kNoError || InRange(run, run.fresh)) return;
  Named log = Classify(run, logKey);
  if (log.kind == Kind::Volume || log.kind == Kind::Reserve) return;  // the log's lines count too
  int64_t freed = (Kilobytes(run, was, true) - Kilobytes(run, now, false)) * 1024;
  std::map<std::string, int64_t> grown = ReserveGrowth(run, was, freed);
  std::set<std::string> keys;
  for (const auto* snapshot : {&was, &now}) {
    for (const auto& entry : snapshot->entries) {
      if (Classify(run, entry.first).kind == Kind::Reserve) keys.insert(entry.first);
    }
  }
  for (const auto& entry : grown) keys.insert(entry.first);
  for (const std::string& key : keys) {
    const Entry* before = was.Find(key);
    const Entry* after = now.Find(key);
    auto rule = grown.find(key);
    int64_t expected = rule != grown.end() ? rule->second : before ? static_cast<int64_t>(before->size) : -1;
    int64_t length = after ? static_cast<int64_t>(after->size) : -1;
    if (length != expected)
      Fail("a reserve file of " + std::to_string(length) + " bytes where the growth by the " + std::to_string(freed) +
               " bytes freed gives " + std::to_string(expected),
           key);
  }
}

void Check(const Run& run, const Snapshot& was, const Snapshot& now) {
  std::set<std::string> keys;
  for (const auto& entry : was.entries) keys.insert(entry.first);
  for (const auto& entry : now.entries) keys.insert(entry.first);
  std::string logKey = run.configured ? Normal(run.logPath) : std::string();
  bool logOnSecurity = logKey == "securinf.cfg" || logKey == "securinf.bkp";
  // A channel directory that does not list the same twice (205), or a fresh
  // volume whose number a recording of other spelling holds (204), stops the
  // purge before it touches anything of the channel.
  bool stoppedBeforeTouching = false;
  if (run.purgeError == 204 || run.purgeError == 205) {
    stoppedBeforeTouching = true;
    for (const std::string& key : keys) {
      const Entry* before = was.Find(key);
      const Entry* after = now.Find(key);
      bool same = (before == nullptr) == (after == nullptr) && (!before || *before == *after);
      if (key != logKey && Classify(run, key).kind != Kind::Other && !same) stoppedBeforeTouching = false;
    }
    if (run.purgeError == 205 && !stoppedBeforeTouching) Fail("the channel changed though its listing was unsure");
  }
  for (const std::string& key : keys) {
    const Entry* before = was.Find(key);
    const Entry* after = now.Find(key);
    Named named = Classify(run, key);
    bool security = key == "securinf.cfg" || key == "securinf.bkp";
    if (key == logKey) {
      // A log that is one of the channel's files or the security file
      // answers to both; neither rule holds it alone.
      if (named.kind == Kind::Other && !security) CheckLog(run, before, after, key);
      continue;
    }
    if (stoppedBeforeTouching && named.kind != Kind::Other) continue;  // every one of them unchanged
    switch (named.kind) {
      case Kind::Volume: CheckVolume(run, named, now, before, after, key); continue;
      case Kind::Inform: CheckInform(run, before, after, key); continue;
      case Kind::Reserve: CheckReserve(run, before, after, key); continue;
      case Kind::Other: break;
    }
    if (security) {
      // A log on one copy reaches the other through the copy the reader
      // makes of the one it read: then neither is held to the copying.
      if (!logOnSecurity) CheckSecurity(was, now, key, key == "securinf.cfg" ? "securinf.bkp" : "securinf.cfg");
    } else if ((before == nullptr) != (after == nullptr) || (before && !(*before == *after))) {
      Fail(before ? (after ? "changed outside the channel" : "removed outside the channel")
                  : "appeared outside the channel",
           key);
    }
  }
  CheckReserveGrowth(run, was, now, logKey);
  if (run.purged && run.purgeError == kNoError && run.lastVolume != run.fresh)
    Fail("the purge ended on another volume than the listing gives: " + std::to_string(run.lastVolume));
}

// What a run came to, for a look at one input (VELMORA_FUZZ_VERBOSE set).
void Describe(const Run& run) {
  if (!run.configured) {
    std::fprintf(stderr, "run: no nonzero Channels (error 1300)\n");
    return;
  }
  std::fprintf(stderr, "run: log \"%s\" (%d lines written)", run.logPath.c_str(), run.logWrites);
  if (run.purged) {
    std::fprintf(stderr, ", channel 0 in \"%s\", range %s%d to %d, fresh volume %d, purge %s %d",
                 run.channelDir.c_str(), run.anyNumber ? "" : "empty, ", run.smallest, run.largest, run.fresh,
                 run.purgeError == kNoError ? "done, last volume" : "failed, error",
                 run.purgeError == kNoError ? run.lastVolume : run.purgeError);
  }
  std::fprintf(stderr, "\n");
}

// ---- The process --------------------------------------------------------------

fuzz_support::ScratchDirectory* g_Scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static fuzz_support::ScratchDirectory scratch(false);
  g_Scratch = &scratch;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  g_Home = cwd;
  // The data protection's machine key, should anything ask for it, and the
  // Wine prefix are the scratch directory's, never the machine's.
  setenv("VELMORA_MACHINE_KEY", (scratch.Path() + "/machine.key").c_str(), 1);
  setenv("WINEPREFIX", (scratch.Path() + "/wineprefix").c_str(), 1);
  // The platform layer opens its watch of directory changes on the first
  // name it has to look for: once, here, not inside the first run.
  if (chdir(scratch.Path().c_str()) != 0) std::abort();
  HANDLE none = CreateFileA("No such file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (none != INVALID_HANDLE_VALUE) CloseHandle(none);
  if (chdir(g_Home.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = g_Scratch->Path() + "/recorder";
  if (mkdir(root.c_str(), 0755) != 0) Fail("cannot make the input directory", root);
  Input input(data, size);
  Recorder recorder(root);
  std::string ini = Build(input, recorder);
  recorder.PutFile("korvo.ini", ini, 0, false);

  if (chdir(root.c_str()) != 0) Fail("cannot enter", root);
  int result = -1;  // an input whose paths lead out is not run, nor kept
  if (PathsStayInside()) {
    Snapshot was = TakeSnapshot(root);
    int descriptors = OpenDescriptors();
    Run run = RunProgram();
    if (std::getenv("VELMORA_FUZZ_VERBOSE")) Describe(run);
    if (OpenDescriptors() != descriptors) Fail("descriptors left open");
    Check(run, was, TakeSnapshot(root));
    result = 0;
  }
  if (chdir(g_Home.c_str()) != 0) Fail("cannot go back to", g_Home);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  if (access(root.c_str(), F_OK) == 0) Fail("cannot remove the input directory", root);
  return result;
}

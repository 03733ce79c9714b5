// What the fuzz targets share: a private scratch directory as the current
// directory (the readers take their files from there), and writing a file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

// Removed with everything in it when the process ends normally (the end of
// a timed or counted run); after a crash it stays for a look.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(bool enter = true) {
    // Memory-backed where there is such a place: each input is a file.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/velmora-fuzz-XXXXXX";
    if (!mkdtemp(&path_[0]) || (enter && chdir(path_.c_str()) != 0)) std::abort();
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const char* name, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

// Reads every byte, so that a block reaching past its memory is caught.
inline void Touch(const void* memory, size_t size) {
  const volatile uint8_t* p = static_cast<const volatile uint8_t*>(memory);
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  (void)sum;
}

}  // namespace fuzz_support

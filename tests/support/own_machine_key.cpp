// Linked into every test program that protects data on the POSIX side: the
// program makes a machine key of its own, in a fresh directory, whoever
// starts it and however. Running a test binary by hand must never create,
// read or depend on the machine's own key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class OwnMachineKey : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-key-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    directory_ = pattern;
    setenv("VELMORA_MACHINE_KEY", (directory_ + "/machine.key").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

 private:
  std::string directory_;
};

::testing::Environment* const kOwnMachineKey = ::testing::AddGlobalTestEnvironment(new OwnMachineKey);

TEST(OwnMachineKey, ProtectionInTheseTestsUsesAKeyOfTheirOwn) {
  const char* key = std::getenv("VELMORA_MACHINE_KEY");
  ASSERT_NE(key, nullptr);
  std::filesystem::path path(key);
  EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(path.parent_path().filename().string().rfind("velmora-key-", 0), 0u);
}

}  // namespace

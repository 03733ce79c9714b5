// The security file writer tool's work: a new security file, and the
// credential store beside it kept as it stood.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "security/multi_options.h"
#include "security/secret_ini.h"
#include "security/secure_store.h"
#include "security/tools/security_file_writer.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

const char kMain[] = "SecurInf.cfg";
const char kStore[] = "SecStorage.ini";

TEST(SecurityFileWriter, KeepsEveryItemOfTheCredentialStore) {
  TempDir dir(true);
  {
    CSecureStore store;
    store.SetUser("recorder");
    store.SetPassword("secret");
    store.Options->SetInt("Volume", 7);
    ASSERT_TRUE(store.Save());
  }
  ASSERT_EQ(WriteSecurityFile(kMain, "adm", "op", 1), SecurityFileWritten::Written);

  CSecureStore after;
  ASSERT_TRUE(after.Load());
  EXPECT_STREQ(after.UserName, "recorder");
  EXPECT_STREQ(after.Password, "secret");
  EXPECT_EQ(after.Options->GetInt("Volume"), 7);
  SecretIni secret(kMain);
  EXPECT_STREQ(secret.AdminPassword, "adm");
  EXPECT_STREQ(secret.OperatorPassword, "op");
  // The right as given, every other word at its default: all 1.
  for (int i = 0; i < SecretIni::kSettingsCount; ++i) EXPECT_EQ(secret.Settings[i], 1) << i;
}

TEST(SecurityFileWriter, WithoutAStoreMakesOneWithEmptyValues) {
  TempDir dir(true);
  ASSERT_EQ(WriteSecurityFile(kMain, "", "", 0), SecurityFileWritten::Written);
  CSecureStore store;
  ASSERT_TRUE(store.Load());
  EXPECT_STREQ(store.UserName, "");
  EXPECT_STREQ(store.Password, "");
  SecretIni secret(kMain);
  EXPECT_EQ(secret.Settings[SecretIni::kOperatorMayPurge], 0);
}

// Values this machine cannot unprotect (another machine's) would be replaced
// by empty ones: nothing is written at all.
TEST(SecurityFileWriter, AStoreThisMachineCannotReadIsLeftAlone) {
  TempDir dir(true);
  const std::string foreign = "UN={01 02 03 }\r\nPS={04 05 06 }\r\nOther=I 3\r\n";
  WriteBytes(dir / kStore, foreign);
  EXPECT_EQ(WriteSecurityFile(kMain, "adm", "op", 1), SecurityFileWritten::StoreUnreadable);
  EXPECT_EQ(ReadBytes(dir / kStore), foreign);
  EXPECT_FALSE(std::filesystem::exists(dir / kMain));
}

// A store another program holds open without sharing reads as empty: saving
// would replace it with empty values.
TEST(SecurityFileWriter, AStoreThatCannotBeOpenedIsLeftAlone) {
  TempDir dir(true);
  {
    CSecureStore store;
    store.SetUser("recorder");
    store.SetPassword("secret");
    ASSERT_TRUE(store.Save());
  }
  const std::string before = ReadBytes(dir / kStore);
  HANDLE held = CreateFileA(kStore, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteSecurityFile(kMain, "adm", "op", 1), SecurityFileWritten::StoreUnreadable);
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(dir / kStore), before);
  EXPECT_FALSE(std::filesystem::exists(dir / kMain));
}

}  // namespace

#include "security/tools/security_file_writer.h"

#include <cstring>

#include "security/multi_options.h"
#include "security/secret_ini.h"
#include "security/secure_store.h"

namespace {

bool Exists(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

SecurityFileWritten WriteSecurityFile(const char* fileName, const char* adminPassword, const char* operatorPassword,
                                      int32_t operatorMayPurge) {
  SecretIni secret(fileName, SecretIni::Blank{});
  // Writing a security file saves the credential store; loaded first, the
  // save keeps the user name, the password and every other item it holds.
  // A store that is there but could not be opened (held by another
  // program), or whose values cannot be read here (another machine's),
  // would be replaced by empty values: then nothing is written. Only a
  // store that is not there at all is made anew.
  if (!secret.Store->Load()) {
    int32_t size = 0;
    const bool credentials =
        secret.Store->Options->GetBinary("UN", &size) || secret.Store->Options->GetBinary("PS", &size);
    if (credentials || (!secret.Store->Options->FileData->Loaded && Exists(secret.Store->Options->FileData->Path))) {
      return SecurityFileWritten::StoreUnreadable;
    }
  }
  std::strncpy(secret.AdminPassword, adminPassword, SecretIni::kPasswordSize - 1);
  std::strncpy(secret.OperatorPassword, operatorPassword, SecretIni::kPasswordSize - 1);
  secret.Settings[SecretIni::kOperatorMayPurge] = operatorMayPurge;
  int32_t written = secret.Write();
  if (written < 0) return SecurityFileWritten::NotWritten;
  return written == 0 ? SecurityFileWritten::StoreNotSaved : SecurityFileWritten::Written;
}

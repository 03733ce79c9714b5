#include "security/tools/security_file_writer.h"

#include <cstring>

#include "security/multi_options.h"
#include "security/secret_ini.h"
#include "security/secure_store.h"

SecurityFileWritten WriteSecurityFile(const char* fileName, const char* adminPassword, const char* operatorPassword,
                                      int32_t operatorMayPurge) {
  SecretIni secret(fileName, SecretIni::Blank{});
  // Writing a security file saves the credential store; loaded first, the
  // save keeps the user name, the password and every other item it holds.
  // Values that are there but cannot be read here (another machine's) would
  // be replaced by empty ones: then nothing is written.
  if (!secret.Store->Load()) {
    int32_t size = 0;
    if (secret.Store->Options->GetBinary("UN", &size) || secret.Store->Options->GetBinary("PS", &size)) {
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

// What the security file writer tool does, apart from reading its command
// line: a security file written anew in the current directory, with the
// credential store beside it saved as it stood.
#pragma once

#include <cstdint>

enum class SecurityFileWritten {
  Written,
  // The file could not be created or written.
  NotWritten,
  // Written, but the credential store could not be saved.
  StoreNotSaved,
  // Nothing written: the credential store could not be opened, or holds a
  // user name or a password that cannot be read on this machine, and
  // saving would replace it.
  StoreUnreadable,
};

// The file `fileName` with these passwords (each at most 15 bytes) and the
// operator's right to purge, every other settings word at its default. The
// credential store is loaded first, so that its save keeps every item it
// holds.
SecurityFileWritten WriteSecurityFile(const char* fileName, const char* adminPassword, const char* operatorPassword,
                                      int32_t operatorMayPurge);

// The screen and the system version as the POSIX build reports them
// (GetDeviceCaps, GetVersionExA). There is no screen to ask and no Windows
// version to read, so they are settings: a current 32-bit-colour desktop on
// an NT system by default, changed by tests.
#pragma once

#if defined(_WIN32)
#error "platform/display.h belongs to the POSIX platform layer"
#endif

#include "platform/win32.h"

namespace platform {
namespace display {

// What GetDeviceCaps(BITSPIXEL) reports; 0 restores the default (32).
void SetBitsPerPixel(int bits);
// What GetVersionExA reports; UseDefaultVersion restores NT 6.2, which is
// what Windows reports to a program that declares no later system.
void SetVersion(DWORD platformId, DWORD major, DWORD minor);
void UseDefaultVersion();
// Device contexts handed out by GetDC and not yet released.
int DeviceContextsInUse();

}  // namespace display
}  // namespace platform

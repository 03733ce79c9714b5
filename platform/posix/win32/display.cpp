// GetDC, GetDeviceCaps and GetVersionExA over the settings of
// platform/display.h.

#include <cstring>
#include <mutex>
#include <set>

#include "platform/display.h"
#include "platform/fault.h"

namespace {

constexpr int kDefaultBitsPerPixel = 32;

struct Settings {
  std::mutex lock;
  int bitsPerPixel = kDefaultBitsPerPixel;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 6;
  DWORD minor = 2;
  DWORD build = 9200;
  std::set<HDC> contexts;
  uintptr_t next = 0;
};

Settings& Current() {
  static Settings* settings = new Settings;  // outlives static destructors
  return *settings;
}

}  // namespace

namespace platform {
namespace display {

void SetBitsPerPixel(int bits) {
  std::lock_guard<std::mutex> hold(Current().lock);
  Current().bitsPerPixel = bits > 0 ? bits : kDefaultBitsPerPixel;
}

void SetVersion(DWORD platformId, DWORD major, DWORD minor) {
  std::lock_guard<std::mutex> hold(Current().lock);
  Current().platformId = platformId;
  Current().major = major;
  Current().minor = minor;
  Current().build = 0;
}

void UseDefaultVersion() {
  SetVersion(VER_PLATFORM_WIN32_NT, 6, 2);
  std::lock_guard<std::mutex> hold(Current().lock);
  Current().build = 9200;
}

int DeviceContextsInUse() {
  std::lock_guard<std::mutex> hold(Current().lock);
  return static_cast<int>(Current().contexts.size());
}

}  // namespace display
}  // namespace platform

HDC GetDC(HWND) {
  uint32_t error = 0;
  if (platform::fault::Pass("GetDC", &error)) return nullptr;
  // The screen's context, whatever window is named: the build has one
  // screen. Each call gives a handle of its own, to be released.
  Settings& settings = Current();
  std::lock_guard<std::mutex> hold(settings.lock);
  // An opaque value, never dereferenced: only looked up in the set.
  HDC dc = reinterpret_cast<HDC>(++settings.next << 4);
  settings.contexts.insert(dc);
  return dc;
}

int ReleaseDC(HWND, HDC dc) {
  Settings& settings = Current();
  std::lock_guard<std::mutex> hold(settings.lock);
  return settings.contexts.erase(dc) ? 1 : 0;
}

int GetDeviceCaps(HDC dc, int index) {
  Settings& settings = Current();
  std::lock_guard<std::mutex> hold(settings.lock);
  if (settings.contexts.count(dc) == 0) {
    SetLastError(ERROR_INVALID_DC_HANDLE);
    return 0;
  }
  return index == BITSPIXEL ? settings.bitsPerPixel : 0;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  uint32_t error = 0;
  if (platform::fault::Pass("GetVersionExA", &error)) {
    SetLastError(error ? error : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Settings& settings = Current();
  std::lock_guard<std::mutex> hold(settings.lock);
  info->dwMajorVersion = settings.major;
  info->dwMinorVersion = settings.minor;
  info->dwBuildNumber = settings.build;
  info->dwPlatformId = settings.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

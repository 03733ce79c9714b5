#include "app/purge_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/error_class.h"
#include "app/startup.h"
#include "config/channel_list.h"
#include "config/simple_log.h"
#include "platform/purge_report.h"
#include "resources/resource.h"

namespace {

// The channel chosen in the list; counts only in the one-channel mode.
int32_t g_SelectedChannel = 0;

// An error of a purge, held from the moment the dialog ends until the
// start-up takes it.
bool g_PurgeFailed = false;
ErrorClass g_PurgeError("", 0);

const char kAttention[] = "Внимание";

bool IsChecked(HWND window, int id) { return SendDlgItemMessageA(window, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Enable(HWND window, int id, BOOL enable) { EnableWindow(GetDlgItem(window, id), enable); }

// ---- WM_INITDIALOG -------------------------------------------------------------

INT_PTR OnInitDialog(HWND window) {
  g_PurgeFailed = false;
  const int32_t count = g_Channels->GetCount();
  char label[32];
  std::snprintf(label, sizeof label, "1-%ld", static_cast<long>(count));
  SendDlgItemMessageA(window, IDC_ACTIVE_CHANNELS, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(label));

  for (int32_t i = 0; i < count; ++i) {
    char name[100];
    g_Channels->ChannelArray[i]->GetDisplayName(name, sizeof name);
    SendDlgItemMessageA(window, IDC_CHANNEL_LIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  g_SelectedChannel = 0;
  SendDlgItemMessageA(window, IDC_CHANNEL_LIST, CB_SETCURSEL, 0, 0);
  SendDlgItemMessageA(window, IDC_ERASE_ALL, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(window, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadIconByDepth(DATABASE_CLEAR_ICON_BASE_NAME)));
  // True: the focus goes to the first tab stop, the word's edit box.
  return TRUE;
}

// ---- The confirmation word ----------------------------------------------------

// The beginnings that confirm, compared byte by byte after ASCII capitals
// are folded (Cyrillic letters are not, so each of its forms is listed).
bool IsConfirmation(const char* text) {
  static const char* const kWords[] = {"да", "Да", "ДА", "дА", "yes"};
  for (const char* word : kWords) {
    if (std::strncmp(text, word, std::strlen(word)) == 0) return true;
  }
  return false;
}

void OnConfirm(HWND window) {
  char text[100];
  std::memset(text, 0, sizeof text);
  SendDlgItemMessageA(window, IDC_CONFIRM_EDIT, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  for (char* c = text; *c; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
  }
  if (IsConfirmation(text)) {
    Enable(window, IDOK, TRUE);
    Enable(window, IDC_ERASE_PROGRESS, TRUE);
    return;
  }
  // A refusal leaves everything as it is, also an earlier confirmation.
  MessageBoxA(window, "Для подтверждения намерения стереть записи активных каналов наберите слово \"Да\"",
              "Неверно указано слово подтверждения ", MB_ICONWARNING);
}

// ---- The purge run -------------------------------------------------------------

void PurgeChannel(int32_t index) {
  char line[100];
  std::snprintf(line, sizeof line, "Будет выполнена очистка всех записей канала №%ld", static_cast<long>(index + 1));
  g_Log->Write(line);
  g_Channels->ChannelArray[index]->Purge();
  g_Log->Write("Очистка записей канала выполнена!");
}

// What the chosen channels hold that a purge would delete, told beside the
// question where the platform shows such things. Counting it only lists
// their directories.
void ShowPlan(bool all, int32_t count) {
  if (!platform::purge_report::Wanted()) return;
  std::vector<platform::purge_report::Channel> chosen;
  for (int32_t i = 0; i < count; ++i) {
    if (!all && i != g_SelectedChannel) continue;
    const CSaverZaglushka& channel = *g_Channels->ChannelArray[i];
    platform::purge_report::Channel plan;
    plan.number = i + 1;
    char name[100];
    channel.GetDisplayName(name, sizeof name);
    plan.name = name;
    channel.CountPurge(&plan.files, &plan.bytes);
    chosen.push_back(plan);
  }
  platform::purge_report::Planned(chosen, all);
}

void OnPurge(HWND window) {
  const int32_t count = g_Channels->GetCount();
  const bool all = IsChecked(window, IDC_ERASE_ALL);
  // The one-channel mode purges the channel chosen in the list. With no
  // channel chosen, or no channel at all (an INI file whose channel list
  // could not be read), there is nothing to purge in either mode, and
  // neither the question nor a success may suggest otherwise.
  if (count == 0 || (!all && (g_SelectedChannel < 0 || g_SelectedChannel >= count))) {
    MessageBoxA(window, "Не выбран канал для очистки", kAttention, MB_ICONWARNING);
    return;
  }
  ShowPlan(all, count);
  if (MessageBoxA(window,
                  "Все записи выбранных каналов будет безвозвратно удалены! Вы действительно хотите выполнить "
                  "очистку ?",
                  "Внимание, будет выполнена очистка БД !", MB_ICONWARNING | MB_YESNO) != IDYES) {
    platform::purge_report::Withdrawn();
    return;
  }
  Enable(window, IDCANCEL, FALSE);
  platform::purge_report::Started();
  try {
    if (all) {
      SendDlgItemMessageA(window, IDC_ERASE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, count));
      for (int32_t i = 0; i < count; ++i) {
        PurgeChannel(i);
        SendDlgItemMessageA(window, IDC_ERASE_PROGRESS, PBM_DELTAPOS, 1, 0);
      }
    } else {
      SendDlgItemMessageA(window, IDC_ERASE_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1));
      PurgeChannel(g_SelectedChannel);
      SendDlgItemMessageA(window, IDC_ERASE_PROGRESS, PBM_DELTAPOS, 1, 0);
    }
    // Each channel's purge is on the disk when it returns; the log's lines
    // of it go out too before the success is shown.
    g_Log->Flush();
    platform::purge_report::Finished();
    MessageBoxA(window, "Операция успешно выполнена !", kAttention, MB_ICONINFORMATION);
  } catch (ErrorClass& error) {
    platform::purge_report::Finished();
    // Channels purged before stay purged, those after are not touched; the
    // error is shown and logged by the start-up once the dialog is closed.
    g_PurgeError = error;
    g_PurgeFailed = true;
  }
  EndDialog(window, 1);
}

INT_PTR OnCommand(HWND window, int id) {
  switch (id) {
    case IDC_CONFIRM_BUTTON: OnConfirm(window); return FALSE;
    case IDC_CHANNEL_LIST:
      g_SelectedChannel = static_cast<int32_t>(SendDlgItemMessageA(window, IDC_CHANNEL_LIST, CB_GETCURSEL, 0, 0));
      return FALSE;
    case IDC_ERASE_ALL:
      if (IsChecked(window, IDC_ERASE_ALL)) Enable(window, IDC_CHANNEL_LIST, FALSE);
      return FALSE;
    case IDC_ERASE_ONE:
      if (IsChecked(window, IDC_ERASE_ONE)) Enable(window, IDC_CHANNEL_LIST, TRUE);
      return FALSE;
    case IDCANCEL: EndDialog(window, 2); return TRUE;
    case IDOK: OnPurge(window); return TRUE;
    default: return FALSE;
  }
}

}  // namespace

INT_PTR CALLBACK EraseDBDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: return OnInitDialog(window);
    case WM_COMMAND:
      // Any notification of a control counts, not only a click.
      return OnCommand(window, LOWORD(wParam));
    default: return FALSE;
  }
}

void PassOnPurgeError() {
  if (!g_PurgeFailed) return;
  g_PurgeFailed = false;
  throw ErrorClass(g_PurgeError);
}

// ---- The dialog's icon -----------------------------------------------------------

int IconDepthFor(const OSVERSIONINFOA& version, int bitsPerPixel) {
  int depth = 32;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) depth = 24;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (version.dwMajorVersion == 5 && version.dwMinorVersion == 0) depth = 24;
    if (version.dwMajorVersion <= 4) depth = 8;
  }
  if (bitsPerPixel <= 8) depth = 8;
  return depth;
}

HICON LoadIconByDepth(const char* name) {
  // The system does not change while the program runs; the screen may.
  static const OSVERSIONINFOA version = [] {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    GetVersionExA(&info);
    return info;
  }();
  HDC screen = GetDC(nullptr);
  const int bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);

  static const char* const kSuffixes[] = {"32", "24", "8"};
  const int depth = IconDepthFor(version, bits);
  const int first = depth == 32 ? 0 : depth == 24 ? 1 : 2;
  for (int i = first; i < 3; ++i) {
    std::string suffixed = std::string(name) + kSuffixes[i];
    if (HICON icon = LoadIconA(g_Instance, suffixed.c_str())) return icon;
  }
  return LoadIconA(g_Instance, name);
}

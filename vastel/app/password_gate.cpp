#include "app/password_gate.h"

#include <cstring>

#include "app/startup.h"
#include "resources/resource.h"
#include "security/secret_ini.h"

namespace {

// The typed text: up to 59 characters and a zero in a buffer of 200.
const int kPasswordBufferSize = 200;
const int kTypedTextSize = 60;

// Where the dialog puts the typed text; set by WM_INITDIALOG and used by the
// WM_COMMAND of the same modal dialog.
char* g_PasswordBuffer = nullptr;

const char kDeniedCaption[] = "Доступ запрещен";

int32_t Refuse(HWND owner, const char* text) {
  MessageBoxA(owner, text, kDeniedCaption, MB_ICONWARNING);
  return -1;
}

}  // namespace

INT_PTR CALLBACK GetPasswordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: g_PasswordBuffer = reinterpret_cast<char*>(lParam); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetWindowTextA(GetDlgItem(window, IDC_PASSWORD_EDIT), g_PasswordBuffer, kTypedTextSize);
        EndDialog(window, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

int32_t CheckPurgeAccess(SecretIni* security, HWND owner) {
  if (security->AdminPassword[0] == '\0') return 0;

  char typed[kPasswordBufferSize];
  std::memset(typed, 0, sizeof typed);
  INT_PTR result =
      DialogBoxParamA(g_Instance, "GetPasswordDialog", owner, GetPasswordDialogProc, reinterpret_cast<LPARAM>(typed));
  if (result == IDCANCEL) return -1;
  // A dialog that could not be shown (-1, or 0 for a bad owner) took no
  // password at all: its empty buffer must not pass for an empty operator
  // password. Nothing was asked, so nothing is shown.
  if (result != IDOK) return -1;

  if (std::strcmp(typed, security->AdminPassword) == 0) return 0;
  if (std::strcmp(typed, security->OperatorPassword) == 0) {
    if (security->Settings[SecretIni::kOperatorMayPurge] != 0) return 0;
    return Refuse(owner, "Для оператора программы право на очищение записей базы данных отключено!");
  }
  return Refuse(owner, "Пароль набран неверно");
}

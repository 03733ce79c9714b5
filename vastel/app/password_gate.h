// The password gate: before the purge dialog opens, the person at the
// keyboard proves to be the administrator, or the operator while the
// operator may purge. One attempt per run.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class SecretIni;

// 0 when access is granted (also when no administrator password is set:
// nobody is asked), -1 when it is refused or the password dialog is
// cancelled. Shows the refusal boxes itself, owned by `owner`.
int32_t CheckPurgeAccess(SecretIni* security, HWND owner);

// The password dialog's procedure. WM_INITDIALOG's parameter is the buffer
// the typed text goes to (at most 59 characters and a zero).
INT_PTR CALLBACK GetPasswordDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The purge dialog: the one screen where work is done. The user chooses all
// channels or one, confirms with a word and a yes, and the channels are
// purged one by one with the progress shown and every step logged.
#pragma once

#include "platform/win32.h"

// The dialog's procedure, run modally by the start-up without an owner. It
// ends with 1 after a purge, successful or not, and with 2 when cancelled.
INT_PTR CALLBACK EraseDBDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// An error of a purge cannot travel through the system's dialog code: the
// dialog keeps it and ends, and the start-up calls this after the dialog
// has closed, which throws it again (the same code and text) if there was
// one.
void PassOnPurgeError();

// The icon of that base name for the screen's colour depth: the name with
// the suffix "32", "24" or "8", going down from the depth the system and the
// screen call for, then the name alone.
HICON LoadIconByDepth(const char* name);

// The first suffix LoadIconByDepth tries (32, 24 or 8) for a system version
// and a screen depth in bits per pixel.
int IconDepthFor(const OSVERSIONINFOA& version, int bitsPerPixel);

// The dialogs' support: the icon chosen by colour depth (on both targets),
// and on POSIX systems the dialog host, held to what the Windows dialog
// manager does wherever a dialog procedure or a person can tell.
//
// The executable carries the program's resources and a few more
// (dialogs_test.rc). Narrow literals are Windows-1251.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/password_gate.h"
#include "app/purge_dialog.h"
#include "app/startup.h"
#include "platform/win32.h"
#include "resources/resource.h"
#include "security/secret_ini.h"

#if !defined(_WIN32)
#include "platform/dialog.h"
#include "platform/display.h"
#include "platform/frontend.h"
#include "platform/module.h"
#endif

namespace {

// ---- The icon by colour depth ------------------------------------------------

OSVERSIONINFOA Version(DWORD platform, DWORD major, DWORD minor) {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  version.dwPlatformId = platform;
  version.dwMajorVersion = major;
  version.dwMinorVersion = minor;
  return version;
}

TEST(IconDepth, FromTheSystemAndTheScreen) {
  struct Case {
    OSVERSIONINFOA version;
    int bits;
    int depth;
  } cases[] = {
      {Version(VER_PLATFORM_WIN32_NT, 10, 0), 32, 32},  // a current system
      {Version(VER_PLATFORM_WIN32_NT, 6, 2), 24, 32},   // what Windows reports without a manifest
      {Version(VER_PLATFORM_WIN32_NT, 5, 1), 32, 32},   // XP
      {Version(VER_PLATFORM_WIN32_NT, 5, 0), 32, 24},   // 2000
      {Version(VER_PLATFORM_WIN32_NT, 4, 0), 32, 8},    // NT 4
      {Version(VER_PLATFORM_WIN32_NT, 3, 51), 32, 8},
      {Version(VER_PLATFORM_WIN32_WINDOWS, 4, 10), 32, 24},  // 98
      {Version(VER_PLATFORM_WIN32s, 3, 1), 32, 32},
      // A screen of 8 bits or fewer overrides every system.
      {Version(VER_PLATFORM_WIN32_NT, 10, 0), 8, 8},
      {Version(VER_PLATFORM_WIN32_NT, 5, 0), 4, 8},
      {Version(VER_PLATFORM_WIN32_WINDOWS, 4, 0), 1, 8},
      {Version(VER_PLATFORM_WIN32_NT, 10, 0), 9, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IconDepthFor(c.version, c.bits), c.depth)
        << "platform " << c.version.dwPlatformId << ", " << c.version.dwMajorVersion << "." << c.version.dwMinorVersion
        << ", " << c.bits << " bits per pixel";
  }
}

class IconByDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_Instance;
    g_Instance = GetModuleHandleA(nullptr);
  }
  void TearDown() override {
    g_Instance = saved_;
#if !defined(_WIN32)
    platform::display::SetBitsPerPixel(0);
#endif
  }
  HICON Icon(const char* name) { return LoadIconA(g_Instance, name); }

 private:
  HINSTANCE saved_ = nullptr;
};

TEST_F(IconByDepth, TheProgramsIconAtThisScreensDepth) {
  // The program carries only the depth 8: on any screen it is found, after
  // the higher depths were tried in vain.
  HICON icon = LoadIconByDepth(DATABASE_CLEAR_ICON_BASE_NAME);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon, Icon("DatabaseClearDialogIcon8"));
  // Every depth present: a current system and a screen of more than 8 bits
  // (here, and under Wine on its virtual screen) take the 32; without it,
  // the 24 comes before the 8.
  EXPECT_EQ(LoadIconByDepth("DepthTest"), Icon("DepthTest32"));
  EXPECT_EQ(LoadIconByDepth("DepthOrder"), Icon("DepthOrder24"));
  // No depth at all: the name alone.
  EXPECT_EQ(LoadIconByDepth("BaseOnly"), Icon("BaseOnly"));
  EXPECT_EQ(LoadIconByDepth("NoSuchIcon"), nullptr);
}

#if !defined(_WIN32)
TEST_F(IconByDepth, EightBitScreensTakeTheEightFirst) {
  // Icons are handles of their resources here, so each name's icon is told
  // apart even where the pictures are the same.
  platform::display::SetBitsPerPixel(8);
  EXPECT_EQ(LoadIconByDepth("DepthTest"), Icon("DepthTest8"));
  EXPECT_EQ(LoadIconByDepth("DepthOrder"), Icon("DepthOrder8"));
  EXPECT_EQ(LoadIconByDepth(DATABASE_CLEAR_ICON_BASE_NAME), Icon("DatabaseClearDialogIcon8"));
  EXPECT_EQ(LoadIconByDepth("BaseOnly"), Icon("BaseOnly"));
  platform::display::SetBitsPerPixel(32);
  EXPECT_EQ(LoadIconByDepth("DepthTest"), Icon("DepthTest32"));
  EXPECT_EQ(LoadIconByDepth(DATABASE_CLEAR_ICON_BASE_NAME), Icon("DatabaseClearDialogIcon8"));
  // Each call asks for one screen context and gives it back.
  EXPECT_EQ(platform::display::DeviceContextsInUse(), 0);
}

// ---- The dialog host -----------------------------------------------------------

using platform::ui::Control;
using platform::ui::ControlKind;
using platform::ui::Dialog;

// Runs the dialog's modal loop as the test says, and answers boxes.
class ActingFrontEnd : public platform::ui::FrontEnd {
 public:
  std::function<void(Dialog&)> act = [](Dialog& dialog) { dialog.Escape(); };
  std::vector<std::string> boxes;  // "caption|text"
  int answer = IDOK;
  // What the dialog's owner state was while each box was up.
  std::vector<bool> ownerTookInput;

  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT) override {
    boxes.push_back(caption + "|" + text);
    if (Dialog* dialog = platform::ui::DialogFromHandle(owner)) ownerTookInput.push_back(dialog->TakesInput());
    return answer;
  }
  void RunDialog(Dialog& dialog) override { act(dialog); }
};

// A dialog procedure that records every WM_COMMAND and closes on IDCANCEL.
struct Recorder {
  INT_PTR initResult = TRUE;
  std::vector<std::pair<int, int>> commands;  // control id, notification
};
Recorder* g_recorder = nullptr;

INT_PTR CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return g_recorder->initResult;
  if (message != WM_COMMAND) return FALSE;
  g_recorder->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
  if (LOWORD(wParam) == IDCANCEL) EndDialog(window, IDCANCEL);
  return TRUE;
}

class DialogHost : public ::testing::Test {
 protected:
  void SetUp() override {
    g_recorder = &recorder;
    platform::ui::SetCurrent(&frontEnd);
  }
  void TearDown() override {
    platform::ui::SetCurrent(nullptr);
    g_recorder = nullptr;
  }
  // Runs a template of the test's resources with the recording procedure.
  // The checks inside `act` count only if the dialog came up to run them.
  INT_PTR Run(const char* name, std::function<void(Dialog&)> act) {
    bool ran = false;
    frontEnd.act = [&](Dialog& dialog) {
      ran = true;
      act(dialog);
    };
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), name, nullptr, RecordingProc, 0);
    EXPECT_TRUE(ran) << "the dialog " << name << " never ran";
    return result;
  }
  // The clicks among the commands: focus notifications left out.
  std::vector<std::pair<int, int>> Clicks() const {
    std::vector<std::pair<int, int>> clicks;
    for (auto& command : recorder.commands) {
      if (command.second == BN_CLICKED) clicks.push_back(command);
    }
    return clicks;
  }
  bool Commanded(int id, int code) const {
    for (auto& command : recorder.commands) {
      if (command.first == id && command.second == code) return true;
    }
    return false;
  }

  Recorder recorder;
  ActingFrontEnd frontEnd;
};

int FocusId(const Dialog& dialog) { return dialog.focus ? dialog.focus->id : 0; }

TEST_F(DialogHost, TheInitialFocusFollowsWhatInitDialogReturns) {
  int erase = 0, password = 0, none = -1;
  Run("EraseDBDialog", [&](Dialog& d) {
    erase = FocusId(d);
    d.Escape();
  });
  // No control of the password dialog is a tab stop: the first one that
  // takes input gets the focus, so the password can be typed at once.
  Run("GetPasswordDialog", [&](Dialog& d) {
    password = FocusId(d);
    d.Escape();
  });
  recorder.initResult = FALSE;  // the procedure sets the focus itself, or leaves none
  Run("EraseDBDialog", [&](Dialog& d) {
    none = FocusId(d);
    d.Escape();
  });
  EXPECT_EQ(erase, IDC_CONFIRM_EDIT);
  EXPECT_EQ(password, IDC_PASSWORD_EDIT);
  EXPECT_EQ(none, 0);
}

TEST_F(DialogHost, DisabledControlsTakeNoInput) {
  Run("EraseDBDialog", [&](Dialog& d) {
    Control& purge = *d.Find(IDOK);
    Control& list = *d.Find(IDC_CHANNEL_LIST);
    SendMessageA(list.handle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Канал"));
    EXPECT_FALSE(purge.enabled);
    EXPECT_FALSE(d.Click(purge));
    EXPECT_FALSE(d.Select(list, 0));
    EXPECT_FALSE(d.SetText(list, "x"));
    EXPECT_TRUE(d.Click(*d.Find(IDC_CONFIRM_BUTTON)));
    EnableWindow(purge.handle, TRUE);
    EXPECT_TRUE(d.Click(purge));
    // A window that is disabled loses the focus the click gave it.
    EXPECT_EQ(d.focus, &purge);
    EXPECT_TRUE(EnableWindow(purge.handle, FALSE) == FALSE) << "it was enabled";
    EXPECT_EQ(d.focus, nullptr);
    d.Escape();
  });
  EXPECT_TRUE(Commanded(IDC_CONFIRM_BUTTON, BN_CLICKED));
  EXPECT_TRUE(Commanded(IDOK, BN_CLICKED));
  EXPECT_FALSE(Commanded(IDC_CHANNEL_LIST, CBN_SELCHANGE));
}

TEST_F(DialogHost, AnAutomaticRadioButtonUnchecksItsGroup) {
  Run("EraseDBDialog", [&](Dialog& d) {
    Control& all = *d.Find(IDC_ERASE_ALL);
    Control& one = *d.Find(IDC_ERASE_ONE);
    SendMessageA(all.handle, BM_SETCHECK, BST_CHECKED, 0);
    // BM_SETCHECK checks only the button it is sent to.
    SendMessageA(one.handle, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(all.handle, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendMessageA(one.handle, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_TRUE(d.Click(one));
    EXPECT_EQ(all.check, BST_UNCHECKED);
    EXPECT_EQ(one.check, BST_CHECKED);
    // The arrow keys move within the group and check as they move.
    EXPECT_TRUE(d.Arrow(-1));
    EXPECT_EQ(FocusId(d), IDC_ERASE_ALL);
    EXPECT_EQ(all.check, BST_CHECKED);
    EXPECT_EQ(one.check, BST_UNCHECKED);
    d.Escape();
  });
  EXPECT_TRUE(Commanded(IDC_ERASE_ONE, BN_CLICKED));
  EXPECT_TRUE(Commanded(IDC_ERASE_ALL, BN_CLICKED));
}

TEST_F(DialogHost, AnEditBoxWithoutScrollingStopsWhenFull) {
  std::string typed, set;
  Run("EraseDBDialog", [&](Dialog& d) {
    Control& word = *d.Find(IDC_CONFIRM_EDIT);
    ASSERT_EQ(d.focus, &word);
    // 32 dialog units: six characters of four units between the borders.
    EXPECT_EQ(word.EditCapacity(), 6);
    for (char c : std::string("yesterday")) d.Type(c);
    typed = word.text;
    d.Erase();
    EXPECT_EQ(word.text, "yeste");
    // Text set by a program or by automation is not cut to the width.
    EXPECT_TRUE(d.SetText(word, "yesterday"));
    set = word.text;
    d.Escape();
  });
  EXPECT_EQ(typed, "yester");
  EXPECT_EQ(set, "yesterday");
  EXPECT_TRUE(Commanded(IDC_CONFIRM_EDIT, EN_MAXTEXT));
  EXPECT_TRUE(Commanded(IDC_CONFIRM_EDIT, EN_CHANGE));
}

TEST_F(DialogHost, APasswordBoxShowsMasksOnly) {
  Run("GetPasswordDialog", [&](Dialog& d) {
    for (char c : std::string("Секрет")) d.Type(c);
    Control& box = *d.Find(IDC_PASSWORD_EDIT);
    EXPECT_EQ(box.text, "Секрет");
    EXPECT_EQ(box.ShownText(), "******");
    EXPECT_EQ(box.EditCapacity(), 18);
    d.Escape();
  });
}

TEST_F(DialogHost, TheDialogKeyboard) {
  std::vector<int> order;
  Run("EraseDBDialog", [&](Dialog& d) {
    // Tab visits the enabled tab stops in template order, round.
    for (int i = 0; i < 6; ++i) {
      order.push_back(FocusId(d));
      d.Tab(false);
    }
    d.Tab(true);
    EXPECT_EQ(FocusId(d), IDC_CONFIRM_EDIT);
    d.Enter();  // in the edit box: the default button
    d.Tab(false);
    d.Tab(false);
    ASSERT_EQ(FocusId(d), IDCANCEL);
    d.Enter();  // on a push button: that button
  });
  EXPECT_EQ(order, (std::vector<int>{IDC_CONFIRM_EDIT, IDC_CONFIRM_BUTTON, IDCANCEL, IDC_ERASE_ALL, IDC_ERASE_ONE,
                                     IDC_CONFIRM_EDIT}));
  EXPECT_EQ(Clicks(), (std::vector<std::pair<int, int>>{{IDC_CONFIRM_BUTTON, BN_CLICKED}, {IDCANCEL, BN_CLICKED}}));

  // No default button: Enter sends IDOK, Escape IDCANCEL.
  recorder.commands.clear();
  std::string typed;
  INT_PTR result = Run("GetPasswordDialog", [&](Dialog& d) {
    d.Enter();
    d.Space();  // the edit box has the focus: Space types a blank, it presses nothing
    typed = d.Find(IDC_PASSWORD_EDIT)->text;
    d.Escape();
  });
  EXPECT_EQ(typed, " ");
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(Clicks(), (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}, {IDCANCEL, BN_CLICKED}}));
}

// Space opens a closed list; Escape then closes the list only, and a
// second Escape cancels the dialog.
TEST_F(DialogHost, SpaceOpensAListAndEscapeClosesOnlyTheList) {
  bool opened = false, closed = false, cancelledMeanwhile = true;
  Run("EraseDBDialog", [&](Dialog& d) {
    EnableWindow(GetDlgItem(d.handle, IDC_CHANNEL_LIST), TRUE);
    Control& list = *d.Find(IDC_CHANNEL_LIST);
    d.SetFocus(&list);
    d.Space();
    opened = list.dropped;
    d.Escape();
    closed = !list.dropped;
    cancelledMeanwhile = Commanded(IDCANCEL, BN_CLICKED);
    d.Escape();
  });
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(cancelledMeanwhile);
  EXPECT_TRUE(Commanded(IDCANCEL, BN_CLICKED));
}

TEST_F(DialogHost, TheCloseBoxCancelsAlsoWhileAListIsOpen) {
  INT_PTR result = Run("EraseDBDialog", [](Dialog& d) {
    EnableWindow(GetDlgItem(d.handle, IDC_CHANNEL_LIST), TRUE);
    d.SetFocus(d.Find(IDC_CHANNEL_LIST));
    d.Space();
    EXPECT_TRUE(d.Close());
    EXPECT_TRUE(d.ended);
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogHost, OnlyTheCheckedRadioButtonIsATabStop) {
  std::vector<int> before, after;
  Run("EraseDBDialog", [&](Dialog& d) {
    SendDlgItemMessageA(d.handle, IDC_ERASE_ALL, BM_SETCHECK, BST_CHECKED, 0);
    for (Control* stop : d.TabStops()) before.push_back(stop->id);
    d.Click(*d.Find(IDC_ERASE_ONE));
    for (Control* stop : d.TabStops()) after.push_back(stop->id);
    d.Escape();
  });
  // Both radio buttons are tab stops in the template; the one unchecked by
  // a click no longer is (the channel list is disabled at first).
  EXPECT_EQ(before, (std::vector<int>{IDC_CONFIRM_EDIT, IDC_CONFIRM_BUTTON, IDCANCEL, IDC_ERASE_ALL, IDC_ERASE_ONE}));
  EXPECT_EQ(after, (std::vector<int>{IDC_CONFIRM_EDIT, IDC_CONFIRM_BUTTON, IDCANCEL, IDC_ERASE_ONE}));
}

// Disables the first tab stop while it initialises, as a procedure may.
INT_PTR CALLBACK DisablingProc(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    EnableWindow(GetDlgItem(window, IDC_CONFIRM_EDIT), FALSE);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    if (g_recorder) g_recorder->commands.push_back({0, 0});
  }
  return FALSE;
}

TEST_F(DialogHost, TheFirstFocusIsChosenAfterInitialisationAndTheCloseBoxHonoursCancel) {
  int focus = 0;
  bool closed = true;
  frontEnd.act = [&](Dialog& d) {
    focus = FocusId(d);
    EnableWindow(GetDlgItem(d.handle, IDCANCEL), FALSE);
    closed = d.Close();  // the close box with "Отмена" disabled sends nothing
    EndDialog(d.handle, 5);
  };
  DialogBoxParamA(GetModuleHandleA(nullptr), "EraseDBDialog", nullptr, DisablingProc, 0);
  EXPECT_EQ(focus, IDC_CONFIRM_BUTTON);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(recorder.commands.empty());
  // The password dialog has no close box at all.
  bool passwordClosed = true;
  Run("GetPasswordDialog", [&](Dialog& d) {
    passwordClosed = d.Close();
    d.Escape();
  });
  EXPECT_FALSE(passwordClosed);
}

TEST_F(DialogHost, AListChangesItsSelectionByArrowAndNotifies) {
  Run("EraseDBDialog", [&](Dialog& d) {
    Control& list = *d.Find(IDC_CHANNEL_LIST);
    for (const char* name : {"Первый", "Второй", "Третий"}) {
      SendMessageA(list.handle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageA(list.handle, CB_SETCURSEL, 0, 0);
    EnableWindow(list.handle, TRUE);
    d.SetFocus(&list);
    EXPECT_TRUE(d.Arrow(1));
    EXPECT_TRUE(d.Arrow(1));
    EXPECT_FALSE(d.Arrow(1)) << "the last entry stays";
    EXPECT_EQ(SendMessageA(list.handle, CB_GETCURSEL, 0, 0), 2);
    char text[32] = {};
    EXPECT_EQ(SendMessageA(list.handle, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 6);
    EXPECT_STREQ(text, "Третий");
    // CB_SETCURSEL out of range clears the selection, as Windows does.
    EXPECT_EQ(SendMessageA(list.handle, CB_SETCURSEL, 3, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(list.handle, CB_GETCURSEL, 0, 0), CB_ERR);
    d.Escape();
  });
  EXPECT_TRUE(Commanded(IDC_CHANNEL_LIST, CBN_SELCHANGE));
  EXPECT_TRUE(Commanded(IDC_CHANNEL_LIST, CBN_SETFOCUS));
}

TEST_F(DialogHost, TheProgressBarKeepsWithinItsRange) {
  Run("EraseDBDialog", [&](Dialog& d) {
    HWND bar = GetDlgItem(d.handle, IDC_ERASE_PROGRESS);
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 3)), MAKELPARAM(0, 100));
    EXPECT_EQ(SendMessageA(bar, PBM_DELTAPOS, 2, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_DELTAPOS, 2, 0), 2);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
    d.Escape();
  });
}

TEST_F(DialogHost, ABoxOverADialogStopsItsInput) {
  frontEnd.act = [&](Dialog& d) {
    MessageBoxA(d.handle, "text", "owned", MB_OK);
    MessageBoxA(nullptr, "text", "task-modal", MB_OK | MB_TASKMODAL);
    MessageBoxA(nullptr, "text", "application-modal", MB_OK);
    EXPECT_TRUE(d.TakesInput());
    d.Escape();
  };
  std::vector<bool> took;
  frontEnd.answer = IDOK;
  // Record the dialog's state while each box is up.
  struct Watcher : ActingFrontEnd {
    std::vector<bool>* took;
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override {
      for (Dialog* open : platform::ui::OpenDialogs()) took->push_back(open->TakesInput());
      return ActingFrontEnd::ShowMessageBox(owner, text, caption, type);
    }
  } watcher;
  watcher.took = &took;
  watcher.act = frontEnd.act;
  platform::ui::SetCurrent(&watcher);
  DialogBoxParamA(GetModuleHandleA(nullptr), "EraseDBDialog", nullptr, RecordingProc, 0);
  EXPECT_EQ(took, (std::vector<bool>{false, false, true}));
}

TEST_F(DialogHost, TheClassicTemplateLayoutRunsLikeTheExtendedOne) {
  Run("ClassicDialog", [&](Dialog& d) {
    EXPECT_EQ(d.caption, "Классический");
    EXPECT_EQ(d.cx, 160);
    ASSERT_EQ(d.controls.size(), 9u);
    const std::pair<int, ControlKind> kinds[] = {
        {201, ControlKind::Edit},        {202, ControlKind::CheckBox},    {203, ControlKind::RadioButton},
        {204, ControlKind::RadioButton}, {205, ControlKind::ComboBox},    {206, ControlKind::Progress},
        {-1, ControlKind::Label},        {IDOK, ControlKind::PushButton}, {IDCANCEL, ControlKind::PushButton},
    };
    for (size_t i = 0; i < d.controls.size(); ++i) {
      EXPECT_EQ(d.controls[i]->id, kinds[i].first) << i;
      EXPECT_EQ(d.controls[i]->kind, kinds[i].second) << i;
    }
    EXPECT_EQ(d.Find(202)->text, "Флажок");
    EXPECT_EQ(FocusId(d), 201);
    // An edit box that scrolls takes more than it shows.
    for (char c : std::string("0123456789012345678901234567890")) d.Type(c);
    EXPECT_EQ(d.Find(201)->text.size(), 31u);
    // An automatic check box toggles; a sorted list sorts.
    EXPECT_TRUE(d.Click(*d.Find(202)));
    EXPECT_EQ(d.Find(202)->check, BST_CHECKED);
    Control& list = *d.Find(205);
    for (const char* name : {"в", "Б", "а"}) SendMessageA(list.handle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    EXPECT_EQ(list.items, (std::vector<std::string>{"а", "Б", "в"}));
    d.Enter();  // the default button
    d.Escape();
  });
  EXPECT_TRUE(Commanded(IDOK, BN_CLICKED));
}

TEST_F(DialogHost, HandlesOfAClosedDialogAreRefused) {
  HWND window = nullptr, control = nullptr;
  INT_PTR result = Run("EraseDBDialog", [&](Dialog& d) {
    window = d.handle;
    control = GetDlgItem(d.handle, IDC_CONFIRM_EDIT);
    EXPECT_EQ(GetDlgItem(d.handle, 4242), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
    EXPECT_TRUE(EndDialog(d.handle, 77));
  });
  EXPECT_EQ(result, 77);
  char text[8];
  EXPECT_EQ(SendMessageA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(EndDialog(window, 1));
  EXPECT_EQ(GetDlgItem(window, IDC_CONFIRM_EDIT), nullptr);
  EXPECT_EQ(GetWindowTextA(control, text, sizeof text), 0);
  // A dialog the module does not have, or with a bad owner.
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), "NoSuchDialog", nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), "EraseDBDialog", window, RecordingProc, 0), 0);
}

TEST_F(DialogHost, AFrontEndThatGivesUpClosesTheDialogAsEscape) {
  // With the list open: Escape closes it, then the dialog.
  INT_PTR result = Run("EraseDBDialog", [](Dialog& d) {
    EnableWindow(GetDlgItem(d.handle, IDC_CHANNEL_LIST), TRUE);
    d.SetFocus(d.Find(IDC_CHANNEL_LIST));
    d.Space();
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(Commanded(IDCANCEL, BN_CLICKED));
}

// ---- The password dialog's procedure ----------------------------------------------

TEST_F(DialogHost, ThePasswordDialogTakesAtMost59Characters) {
  const std::string sixty(60, 'x');
  char buffer[200];
  std::memset(buffer, '#', sizeof buffer);
  frontEnd.act = [&](Dialog& d) {
    d.SetText(*d.Find(IDC_PASSWORD_EDIT), sixty + "yz");
    d.Enter();
  };
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), "GetPasswordDialog", nullptr, GetPasswordDialogProc,
                                   reinterpret_cast<LPARAM>(buffer));
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(std::string(buffer), std::string(59, 'x'));
}

TEST_F(DialogHost, NoPasswordDialogIsNoAccess) {
  // A module without the password dialog: nothing can be asked, so the
  // empty operator password must not let anybody in.
  SecretIni security("SecurInf.cfg", SecretIni::Blank{});
  std::strcpy(security.AdminPassword, "Админ");
  security.Settings[SecretIni::kOperatorMayPurge] = 1;
  HINSTANCE saved = g_Instance;
  g_Instance = platform::ModuleFromResources(nullptr, 0);
  EXPECT_EQ(CheckPurgeAccess(&security, nullptr), -1);
  g_Instance = saved;
  EXPECT_TRUE(frontEnd.boxes.empty());
}
#endif

}  // namespace

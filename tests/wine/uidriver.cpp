// UI driver of the scenario tests for the Win32 build.
//
// Plays a script of user actions against the program under test, which runs
// as another process on the same desktop, and writes what it saw to a
// transcript in the format the Linux build's scripted front end writes, so a
// runner can compare the two targets line by line.
//
//   uidriver.exe <script-file> <transcript-file> [--timeout-ms N] [--shots PREFIX]
//
// The script is UTF-8, one action per line; blank lines and lines starting
// with '#' are skipped. The verbs are those of the Linux build's scripted
// front end (platform/frontend.h): dialog, set, click, select, the reads
// text, enabled, checked, items, selection, progress and focus, box, and
// drain. Each step meets the program waiting for input (see Settle). After
// the last step, whatever the program still shows was not expected: it is
// recorded and closed until the program ends. With --shots, each dialog met
// by a "dialog" step and each message box is saved as PREFIX-NN-dialog.bmp
// or PREFIX-NN-box.bmp.
//
// Exit status: 0 when every action could be carried out, 1 when one could
// not (the transcript says why in its last line), 2 for a usage or script
// error (nothing is run).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include "picture.h"
#include "platform/transcript.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using uidriver::Picture;

constexpr DWORD kDefaultTimeoutMs = 10000;
constexpr DWORD kPollMs = 10;
// A visible message box whose text stays empty this long really has an empty
// text: it is filled in before the box is shown.
constexpr DWORD kEmptyTextSettleMs = 250;
// A picture is taken once two captures this far apart agree: the program
// has painted the window and its drawing has reached the screen.
constexpr DWORD kPictureSteadyMs = 50;
constexpr DWORD kPictureWaitMs = 2000;
// How long a dialog closed by the drain may take to go.
constexpr DWORD kCloseWaitMs = 2000;
// The text static and the icon static of a message box; dialogs of the
// program use 0xFFFF for their labels too, which is why a box is also told
// by its kinds of controls.
constexpr WORD kBoxTextId = 0xFFFF;
constexpr WORD kBoxIconId = 0x0440;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Session {
  FILE* transcript = nullptr;
  DWORD timeoutMs = kDefaultTimeoutMs;
  DWORD selfPid = 0;
  // The program under test, from the first of its windows met.
  DWORD programPid = 0;
  HANDLE program = nullptr;
  // The dialog the last "dialog" step found: set, click, select and the
  // reads act on it.
  HWND dialog = nullptr;
  std::string shots;  // prefix of the pictures; empty for none
  int shotCount = 0;
};

// One line of the script, split as the Linux front end splits it.
struct Step : platform::ActionLine {
  int line = 0;
  std::vector<std::string> words;  // args split at blanks
};

// ---------------------------------------------------------------------------
// Text

// The transcript holds texts as Windows-1251 bytes. They are read as UTF-16
// and converted here rather than read with the ANSI calls: a program that ran
// with another ANSI code page would then show up as different characters
// instead of the same bytes.
std::string ToCp1251(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  }
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

std::string Field(const std::wstring& text) { return platform::EscapeTranscriptField(ToCp1251(text)); }

void WriteLine(Session& session, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), session.transcript);
  std::fputc('\n', session.transcript);
  std::fflush(session.transcript);
}

// ---------------------------------------------------------------------------
// Time

DWORD Elapsed(DWORD since) { return GetTickCount() - since; }

// ---------------------------------------------------------------------------
// Windows of the program under test

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

bool IsClass(HWND window, const wchar_t* name) { return lstrcmpiW(ClassOf(window).c_str(), name) == 0; }

std::wstring CaptionOf(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::vector<wchar_t> buffer(length + 2);
  int copied = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return std::wstring(buffer.data(), copied > 0 ? copied : 0);
}

// A message to a window of the program, answered when the program takes its
// messages; false when it did not answer in time or the window is gone.
bool Ask(const Session& session, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* answer) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, session.timeoutMs, &result)) return false;
  if (answer) *answer = static_cast<LRESULT>(result);
  return true;
}

// The text of a control of another process: only the control's own
// WM_GETTEXT knows it, GetWindowText does not ask across processes.
bool ControlText(const Session& session, HWND control, std::wstring* text) {
  LRESULT length = 0;
  if (!Ask(session, control, WM_GETTEXTLENGTH, 0, 0, &length)) return false;
  std::vector<wchar_t> buffer(length + 2, L'\0');
  if (!Ask(session, control, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), nullptr)) {
    return false;
  }
  buffer.back() = L'\0';
  text->assign(buffer.data());
  return true;
}

// Settles the program before a step: the step must meet it waiting for
// input, as a person's next action does (the Linux front end only gets
// control then). A message sent to the program is answered when it takes
// its messages: after the actions queued before it (clicks go to the same
// queue of sent messages, see Click) have been handled, or inside a box or
// dialog that one of them opened. A second round trip follows the first:
// a program that sends to a window of another thread (Wine's desktop, for
// one) takes in sent messages while it waits for the reply, so the first
// answer may come from inside a handler still at work. A window that is
// gone counts as settled; false when the program did not answer in time.
bool Settle(const Session& session, HWND window) {
  if (!window) return true;
  for (int round = 0; round < 2; ++round) {
    if (!Ask(session, window, WM_NULL, 0, 0, nullptr)) return !IsWindow(window);
  }
  return true;
}

// A window of the program: of another process, and of the program's own
// once one of its windows has been met.
bool IsProgramWindow(const Session& session, HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid != 0 && pid != session.selfPid && (session.programPid == 0 || pid == session.programPid);
}

// The program is the process of the first dialog or box met.
void MeetProgram(Session& session, HWND window) {
  if (session.programPid != 0) return;
  GetWindowThreadProcessId(window, &session.programPid);
  session.program = OpenProcess(SYNCHRONIZE, FALSE, session.programPid);
}

// ---------------------------------------------------------------------------
// Message boxes

// The buttons a box can answer with, in the order the transcript names them:
// OK, OKCANCEL, YESNO, YESNOCANCEL.
struct Answer {
  const char* name;
  int id;
};
constexpr Answer kAnswers[] = {{"OK", IDOK}, {"YES", IDYES}, {"NO", IDNO}, {"CANCEL", IDCANCEL}};
constexpr int kAnswerCount = sizeof(kAnswers) / sizeof(kAnswers[0]);

const Answer* FindAnswer(const std::string& name) {
  for (const Answer& answer : kAnswers) {
    if (name == answer.name) return &answer;
  }
  return nullptr;
}

struct Box {
  HWND window = nullptr;
  HWND text = nullptr;
  HWND icon = nullptr;
  HWND buttons[kAnswerCount] = {};
  std::wstring caption;
  std::wstring message;

  HWND Button(const Answer& answer) const { return buttons[&answer - kAnswers]; }

  std::string ButtonsField() const {
    std::string field;
    for (int i = 0; i < kAnswerCount; ++i) {
      if (buttons[i]) field += kAnswers[i].name;
    }
    return field;
  }

  // What closing the box without a choice would answer; a box always has
  // one of its answer buttons, so the last resort is whichever it has.
  const Answer& DefaultAnswer() const {
    for (const char* name : {"OK", "NO", "CANCEL"}) {
      const Answer* answer = FindAnswer(name);
      if (Button(*answer)) return *answer;
    }
    for (const Answer& answer : kAnswers) {
      if (Button(answer)) return answer;
    }
    return kAnswers[0];
  }
};

// A message box is a visible dialog of the program made only of statics and
// buttons, with the text static and at least one answer button. The
// program's own dialogs carry edit boxes and other controls.
bool InspectBox(const Session& session, HWND window, Box* box) {
  if (!IsWindowVisible(window) || ClassOf(window) != L"#32770" || !IsProgramWindow(session, window)) return false;
  Box found;
  found.window = window;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    WORD id = LOWORD(GetDlgCtrlID(child));
    if (IsClass(child, L"Static")) {
      if (id == kBoxTextId) found.text = child;
      if (id == kBoxIconId) found.icon = child;
    } else if (IsClass(child, L"Button")) {
      for (int i = 0; i < kAnswerCount; ++i) {
        if (id == kAnswers[i].id) found.buttons[i] = child;
      }
    } else {
      return false;
    }
  }
  if (!found.text || found.ButtonsField().empty()) return false;
  if (box) *box = found;
  return true;
}

struct BoxSearch {
  const Session* session;
  Box box;
  bool found = false;
};

BOOL CALLBACK ConsiderBox(HWND window, LPARAM param) {
  BoxSearch* search = reinterpret_cast<BoxSearch*>(param);
  if (InspectBox(*search->session, window, &search->box)) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

// Looks once for a message box that is fully built: shown, with its text
// read. `emptySince` follows a box whose text is still empty across calls.
bool PollBox(const Session& session, HWND* emptyBox, DWORD* emptySince, Box* box) {
  BoxSearch search{&session, Box(), false};
  EnumWindows(ConsiderBox, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  Box& found = search.box;
  if (!ControlText(session, found.text, &found.message)) return false;
  if (found.message.empty()) {
    if (*emptyBox != found.window) {
      *emptyBox = found.window;
      *emptySince = GetTickCount();
      return false;
    }
    if (Elapsed(*emptySince) < kEmptyTextSettleMs) return false;
  }
  found.caption = CaptionOf(found.window);
  *box = found;
  return true;
}

// Whether a message box of the program is up, built or not.
bool BoxIsUp(const Session& session) {
  BoxSearch search{&session, Box(), false};
  EnumWindows(ConsiderBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to `waitMs` for a message box.
bool WaitForBox(const Session& session, DWORD waitMs, Box* box) {
  DWORD start = GetTickCount();
  HWND emptyBox = nullptr;
  DWORD emptySince = 0;
  for (;;) {
    if (PollBox(session, &emptyBox, &emptySince, box)) return true;
    if (Elapsed(start) >= waitMs) return false;
    Sleep(kPollMs);
  }
}

// ---------------------------------------------------------------------------
// Dialogs of the program

struct DialogSearch {
  const Session* session;
  std::vector<HWND> found;  // in z-order, the topmost first
};

// A dialog of the program that is up: a visible dialog window that is not a
// message box, with its controls made.
BOOL CALLBACK ConsiderDialog(HWND window, LPARAM param) {
  DialogSearch* search = reinterpret_cast<DialogSearch*>(param);
  if (IsWindowVisible(window) && ClassOf(window) == L"#32770" && IsProgramWindow(*search->session, window) &&
      GetWindow(window, GW_CHILD) != nullptr && !InspectBox(*search->session, window, nullptr)) {
    search->found.push_back(window);
  }
  return TRUE;
}

std::vector<HWND> OpenDialogs(const Session& session) {
  DialogSearch search{&session, {}};
  EnumWindows(ConsiderDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The captions of the open dialogs joined by "|", the one opened first
// (lowest in z-order: every later one is owned by it or stands over it)
// first; "-" for none.
std::string OpenDialogsField(const Session& session) {
  std::vector<HWND> dialogs = OpenDialogs(session);
  std::wstring joined;
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) joined += (joined.empty() ? L"" : L"|") + CaptionOf(*it);
  return joined.empty() ? "-" : Field(joined);
}

// ---------------------------------------------------------------------------
// Pictures

// What the screen shows of a window once the program has drawn it: the
// program is settled first (it paints before it waits for input), then the
// screen is read until two captures agree.
Picture PictureOf(const Session& session, HWND window) {
  Settle(session, window);
  Picture last;
  DWORD start = GetTickCount();
  for (;;) {
    RECT area;
    Picture now;
    if (!GetWindowRect(window, &area) || !uidriver::CaptureScreen(area, &now)) return Picture();
    if (!last.Empty() && now == last) return now;
    if (Elapsed(start) >= kPictureWaitMs) return now;
    last = now;
    Sleep(kPictureSteadyMs);
  }
}

void SavePicture(Session& session, const Picture& picture, const char* kind) {
  if (session.shots.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "-%02d-%s.bmp", ++session.shotCount, kind);
  if (picture.Empty() || !uidriver::SaveBmp(picture, session.shots + name)) {
    std::fprintf(stderr, "uidriver: no picture %s%s\n", session.shots.c_str(), name);
  }
}

// The icon a box shows, told by its pixels: the icon handle the box holds
// belongs to the program and means nothing here, so each of the system's
// box icons is drawn as the icon static draws it, over the static's own
// background, and compared with the screen. "none" when the box has no
// icon, "?" when the pixels match none of them exactly.
std::string IconOf(const Session& session, const Box& box, const Picture& picture) {
  LRESULT held = 0;
  if (!box.icon || !Ask(session, box.icon, STM_GETICON, 0, 0, &held)) return "?";
  if (held == 0) return "none";
  RECT boxArea, iconArea;
  if (picture.Empty() || !GetWindowRect(box.window, &boxArea) || !GetWindowRect(box.icon, &iconArea)) return "?";
  const Picture shown = picture.Part(iconArea.left - boxArea.left, iconArea.top - boxArea.top,
                                     iconArea.right - iconArea.left, iconArea.bottom - iconArea.top);
  if (shown.Empty()) return "?";
  // The system's box icons by resource number: IDI_WARNING, IDI_INFORMATION,
  // IDI_ERROR and IDI_QUESTION.
  struct BoxIcon {
    const char* name;
    WORD resource;
  };
  static const BoxIcon kIcons[] = {{"warning", 32515}, {"information", 32516}, {"error", 32513}, {"question", 32514}};
  for (const BoxIcon& candidate : kIcons) {
    HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(candidate.resource));
    // The icons' corners are transparent, so the corner shows the background.
    if (icon && uidriver::RenderIcon(icon, shown.width, shown.height, shown.At(0, 0)) == shown) {
      return candidate.name;
    }
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Boxes met

// Records a box with its picture taken, in the Linux front end's line:
// caption, text, buttons, icon, modality, answer, owner, open dialogs.
// Modality cannot be observed from outside: '?' tells the runner not to
// compare it.
void RecordBox(Session& session, const Box& box, const Answer& answer) {
  MeetProgram(session, box.window);
  Picture picture = PictureOf(session, box.window);
  SavePicture(session, picture, "box");
  HWND owner = GetWindow(box.window, GW_OWNER);
  WriteLine(session, "box\t" + Field(box.caption) + "\t" + Field(box.message) + "\t" + box.ButtonsField() + "\t" +
                         IconOf(session, box, picture) + "\t?\t" + answer.name + "\t" +
                         (owner ? Field(CaptionOf(owner)) : "-") + "\t" + OpenDialogsField(session));
}

// Presses a button as a person would: only an enabled one (a posted command
// is carried out even for a disabled button), and posted, because the
// program may open the next modal box before it returns.
int PressAndWait(Session& session, const Box& box, const Answer& answer) {
  HWND button = box.Button(answer);
  if (!button || !IsWindowEnabled(button)) {
    WriteLine(session, std::string("error\tno enabled button ") + answer.name);
    return kExitFailed;
  }
  PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(answer.id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  DWORD start = GetTickCount();
  while (IsWindow(box.window)) {
    if (Elapsed(start) >= session.timeoutMs) {
      WriteLine(session, "timeout\tbox");
      return kExitFailed;
    }
    Sleep(kPollMs);
  }
  return kExitOk;
}

// ---------------------------------------------------------------------------
// Controls of the current dialog

bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Control ids as the Linux front end takes them.
bool ParseId(const std::string& text, long* id) { return ParseNumber(text, -65536, 65535, id); }

enum class Kind { Button, Edit, ComboBox, Other };

Kind KindOf(HWND control) {
  if (IsClass(control, L"Button")) {
    // A group box is a frame: nothing to click.
    return (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX ? Kind::Other : Kind::Button;
  }
  if (IsClass(control, L"Edit")) return Kind::Edit;
  if (IsClass(control, L"ComboBox")) return Kind::ComboBox;
  return Kind::Other;
}

// Whether a person's input would reach the control now: it is shown and
// enabled, and so is its dialog (a box over the dialog disables it).
bool TakesInput(const Session& session, HWND control) {
  return IsWindowEnabled(session.dialog) && IsWindowEnabled(control) && IsWindowVisible(control);
}

// The control a step names, or null with the transcript line that says why.
HWND FindControl(Session& session, const Step& step) {
  if (!session.dialog || !IsWindow(session.dialog)) {
    WriteLine(session, "error\tno dialog is open");
    return nullptr;
  }
  long id = 0;
  ParseId(step.id, &id);
  HWND control = GetDlgItem(session.dialog, static_cast<int>(id));
  if (!control) WriteLine(session, "error\tno control " + step.id + " in " + Field(CaptionOf(session.dialog)));
  return control;
}

std::string Outcome(const std::string& verb, const Step& step, bool taken) {
  return verb + "\t" + step.id + "\t" + (taken ? "ok" : "refused");
}

// A person's click: a button gets BM_CLICK, which presses it the way the
// mouse does (the focus moves to it, an automatic radio button checks itself
// and unchecks its group, the dialog gets BN_CLICKED); an edit box or a list
// gets the mouse button pressed and released at its middle.
//
// The click is sent as a notification, not posted: SendNotifyMessage does
// not wait for the program, and what it sends joins the queue of sent
// messages in which the settling messages of the next step follow it. Sent
// messages are taken in the order sent, so the next step meets the program
// after the click has been handled, or waiting in a box the click opened.
// A posted click would go to the other queue, the one sent messages
// overtake, and no number of settling round trips could tell whether the
// program has picked it up yet.
void Click(HWND control, Kind kind) {
  if (kind == Kind::Button) {
    SendNotifyMessageW(control, BM_CLICK, 0, 0);
    return;
  }
  RECT client;
  GetClientRect(control, &client);
  const LPARAM middle = MAKELPARAM(client.right / 2, client.bottom / 2);
  SendNotifyMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  SendNotifyMessageW(control, WM_LBUTTONUP, 0, middle);
}

// A read's answer, or the line that says the control did not answer.
bool Read(Session& session, const Step& step, HWND control, UINT message, WPARAM wParam, LRESULT* answer) {
  if (Ask(session, control, message, wParam, 0, answer)) return true;
  WriteLine(session, "error\tcontrol " + step.id + " did not answer");
  return false;
}

bool ComboItem(const Session& session, HWND combo, LRESULT index, std::wstring* item) {
  LRESULT length = 0;
  if (!Ask(session, combo, CB_GETLBTEXTLEN, index, 0, &length) || length < 0) return false;
  std::vector<wchar_t> buffer(length + 2, L'\0');
  if (!Ask(session, combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer.data()), nullptr)) return false;
  buffer.back() = L'\0';
  item->assign(buffer.data());
  return true;
}

// ---------------------------------------------------------------------------
// Actions

bool ParseMs(const std::string& text, DWORD* ms) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *ms = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// box OK|YES|NO|CANCEL: answer the next message box.
bool CheckBox(const Step& step) { return step.words.size() == 1 && FindAnswer(step.words[0]); }

int RunBox(Session& session, const Step& step) {
  const Answer& answer = *FindAnswer(step.words[0]);
  Box box;
  if (!WaitForBox(session, session.timeoutMs, &box)) {
    WriteLine(session, "timeout\tbox");
    return kExitFailed;
  }
  RecordBox(session, box, answer);
  return PressAndWait(session, box, answer);
}

// dialog CAPTION: wait for that dialog; it becomes the current dialog.
bool CheckDialog(const Step& step) { return !step.args.empty(); }

// What is up instead of an awaited dialog, for the transcript.
std::string WhatIsUp(const Session& session) {
  std::string dialogs = OpenDialogsField(session);
  if (dialogs != "-") return dialogs;
  HWND emptyBox = nullptr;
  DWORD emptySince = 0;
  Box box;
  if (PollBox(session, &emptyBox, &emptySince, &box)) return "(a box: " + Field(box.caption) + ")";
  return "(nothing)";
}

int RunDialog(Session& session, const Step& step) {
  const std::wstring wanted = FromUtf8(step.args);
  DWORD start = GetTickCount();
  HWND found = nullptr;
  while (!found) {
    for (HWND dialog : OpenDialogs(session)) {
      if (CaptionOf(dialog) == wanted) found = dialog;
    }
    if (found) break;
    if (Elapsed(start) >= session.timeoutMs) {
      WriteLine(session, "dialog\t" + WhatIsUp(session));
      return kExitFailed;
    }
    Sleep(kPollMs);
  }
  MeetProgram(session, found);
  session.dialog = found;
  // The dialog is its program's active window, but Wine on an X server
  // without a window manager may leave the caption of its first activation
  // drawn inactive, as no desktop would show it to a person: the driver
  // repaints it active (only the frame; the program's state is untouched).
  Settle(session, found);
  GUITHREADINFO thread;
  std::memset(&thread, 0, sizeof thread);
  thread.cbSize = sizeof thread;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(found, nullptr), &thread) && thread.hwndActive == found) {
    SendMessageW(found, WM_NCACTIVATE, TRUE, 0);
  }
  // A visible dialog has had its WM_INITDIALOG; settled, it waits for input.
  if (session.shots.empty()) {
    Settle(session, found);
  } else {
    SavePicture(session, PictureOf(session, found), "dialog");
  }
  WriteLine(session, "dialog\t" + Field(CaptionOf(found)));
  return kExitOk;
}

// set ID TEXT: the control's text, as automation sets it (WM_SETTEXT).
bool CheckSet(const Step& step) {
  long id;
  return ParseId(step.id, &id);
}

int RunSet(Session& session, const Step& step) {
  HWND control = FindControl(session, step);
  if (!control) return kExitOk;
  if (!TakesInput(session, control)) {
    WriteLine(session, Outcome("set", step, false));
    return kExitOk;
  }
  const std::wstring text = FromUtf8(step.rest);
  if (!Ask(session, control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), nullptr)) {
    WriteLine(session, "error\tcontrol " + step.id + " did not answer");
    return kExitFailed;
  }
  WriteLine(session, Outcome("set", step, true));
  return kExitOk;
}

// click ID: a person's click, refused where a person's would do nothing.
bool CheckOneId(const Step& step) {
  long id;
  return step.words.size() == 1 && ParseId(step.id, &id);
}

int RunClick(Session& session, const Step& step) {
  HWND control = FindControl(session, step);
  if (!control) return kExitOk;
  const Kind kind = KindOf(control);
  // Under Wine BM_CLICK presses even a disabled button: the refusal is ours.
  const bool taken =
      (kind == Kind::Button || kind == Kind::Edit || kind == Kind::ComboBox) && TakesInput(session, control);
  if (taken) Click(control, kind);
  WriteLine(session, Outcome("click", step, taken));
  return kExitOk;
}

// select ID INDEX: an entry of a combo box's list chosen; the dialog hears
// of it as of a choice in the list (CBN_SELCHANGE).
bool CheckSelect(const Step& step) {
  long id;
  return step.words.size() == 2 && ParseId(step.id, &id);
}

int RunSelect(Session& session, const Step& step) {
  HWND control = FindControl(session, step);
  if (!control) return kExitOk;
  long index = -1;
  LRESULT count = 0;
  bool taken = KindOf(control) == Kind::ComboBox && TakesInput(session, control) && ParseId(step.rest, &index) &&
               Ask(session, control, CB_GETCOUNT, 0, 0, &count) && index >= 0 && index < count;
  if (taken) {
    taken = Ask(session, control, CB_SETCURSEL, static_cast<WPARAM>(index), 0, nullptr);
    // Sent after the selection, in the queue of sent messages, as Click
    // explains.
    if (taken) {
      SendNotifyMessageW(session.dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), CBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(control));
    }
  }
  WriteLine(session, "select\t" + step.id + "\t" + step.rest + "\t" + (taken ? "ok" : "refused"));
  return kExitOk;
}

// The reads: text, enabled, checked, items, selection, progress of a
// control, and focus.
int RunRead(Session& session, const Step& step) {
  HWND control = FindControl(session, step);
  if (!control) return kExitOk;
  const std::string head = step.verb + "\t" + step.id;
  const bool combo = KindOf(control) == Kind::ComboBox;
  LRESULT answer = 0;
  if (step.verb == "enabled") {
    WriteLine(session, head + "\t" + (IsWindowEnabled(control) ? "1" : "0"));
  } else if (step.verb == "checked") {
    if (!Read(session, step, control, BM_GETCHECK, 0, &answer)) return kExitFailed;
    WriteLine(session, head + "\t" + (answer == BST_CHECKED ? "1" : "0"));
  } else if (step.verb == "selection") {
    if (combo && !Read(session, step, control, CB_GETCURSEL, 0, &answer)) return kExitFailed;
    WriteLine(session, head + "\t" + std::to_string(combo ? static_cast<long>(answer) : -1L));
  } else if (step.verb == "progress") {
    LRESULT low = 0, high = 0, position = 0;
    if (!Read(session, step, control, PBM_GETRANGE, TRUE, &low) ||
        !Read(session, step, control, PBM_GETRANGE, FALSE, &high) ||
        !Read(session, step, control, PBM_GETPOS, 0, &position)) {
      return kExitFailed;
    }
    WriteLine(session, head + "\t" + std::to_string(static_cast<long>(low)) + "\t" +
                           std::to_string(static_cast<long>(high)) + "\t" +
                           std::to_string(static_cast<long>(position)));
  } else if (step.verb == "items") {
    std::string line = head;
    LRESULT count = 0;
    if (combo && !Read(session, step, control, CB_GETCOUNT, 0, &count)) return kExitFailed;
    for (LRESULT i = 0; i < count; ++i) {
      std::wstring item;
      if (!ComboItem(session, control, i, &item)) {
        WriteLine(session, "error\tcontrol " + step.id + " did not answer");
        return kExitFailed;
      }
      line += "\t" + Field(item);
    }
    WriteLine(session, line);
  } else {  // text: a list shows its selected entry
    std::wstring text;
    bool answered = true;
    if (combo) {
      answered = Ask(session, control, CB_GETCURSEL, 0, 0, &answer) &&
                 (answer < 0 || ComboItem(session, control, answer, &text));
    } else {
      answered = ControlText(session, control, &text);
    }
    if (!answered) {
      WriteLine(session, "error\tcontrol " + step.id + " did not answer");
      return kExitFailed;
    }
    WriteLine(session, head + "\t" + Field(text));
  }
  return kExitOk;
}

bool CheckNoArgs(const Step& step) { return step.words.empty(); }

// focus: the control of the current dialog that has the keyboard focus, as
// the program's thread holds it; "none" when it is elsewhere.
int RunFocus(Session& session, const Step&) {
  if (!session.dialog || !IsWindow(session.dialog)) {
    WriteLine(session, "error\tno dialog is open");
    return kExitOk;
  }
  GUITHREADINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  std::string id = "none";
  DWORD thread = GetWindowThreadProcessId(session.dialog, nullptr);
  // While a box is up the focus is in the box, not in the dialog. A control
  // is the dialog's child also when an inner window of it (a list's edit
  // box) has the focus.
  if (GetGUIThreadInfo(thread, &info) && info.hwndFocus && IsChild(session.dialog, info.hwndFocus)) {
    HWND control = info.hwndFocus;
    while (GetAncestor(control, GA_PARENT) != session.dialog) control = GetAncestor(control, GA_PARENT);
    id = std::to_string(GetDlgCtrlID(control));
  }
  WriteLine(session, "focus\t" + id);
  return kExitOk;
}

// Closes a dialog nobody expected, as its Cancel button or close box would:
// IDCANCEL first, WM_CLOSE when that is not enough. True once it is gone or
// a box came up in its place.
bool CloseDialog(Session& session, HWND dialog) {
  WriteLine(session, "close\t" + Field(CaptionOf(dialog)));
  const UINT messages[] = {WM_COMMAND, WM_CLOSE};
  for (UINT message : messages) {
    if (message == WM_COMMAND) {
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    } else {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
    DWORD start = GetTickCount();
    while (Elapsed(start) < kCloseWaitMs) {
      if (!IsWindow(dialog) || !IsWindowVisible(dialog) || BoxIsUp(session)) return true;
      Sleep(kPollMs);
    }
  }
  return false;
}

// One round of clearing up: the next box is recorded and closed as closing
// it would (its default answer), else the next dialog that waits for input.
// True when there was something to clear.
bool ClearOne(Session& session, int* status) {
  HWND emptyBox = nullptr;
  DWORD emptySince = 0;
  Box box;
  if (PollBox(session, &emptyBox, &emptySince, &box)) {
    const Answer& answer = box.DefaultAnswer();
    RecordBox(session, box, answer);
    *status = PressAndWait(session, box, answer);
    return true;
  }
  for (HWND dialog : OpenDialogs(session)) {
    // A dialog with a box over it is disabled: the box goes first.
    if (!Settle(session, dialog) || !IsWindowVisible(dialog) || !IsWindowEnabled(dialog)) continue;
    if (BoxIsUp(session)) return true;
    if (!CloseDialog(session, dialog)) *status = kExitFailed;
    return true;
  }
  return false;
}

// drain <ms>: record and close, as closing them would, the boxes and dialogs
// that come up in that time; they were not expected, and the program must be
// able to end.
bool CheckDrain(const Step& step) {
  DWORD ms;
  return step.words.size() == 1 && ParseMs(step.words[0], &ms);
}

int RunDrain(Session& session, const Step& step) {
  DWORD span = 0;
  ParseMs(step.words[0], &span);
  DWORD start = GetTickCount();
  while (Elapsed(start) < span) {
    int status = kExitOk;
    if (ClearOne(session, &status)) {
      if (status != kExitOk) return status;
      continue;
    }
    Sleep(kPollMs);
  }
  return kExitOk;
}

// After the last step the program should end by itself. Whatever it still
// shows was not expected: it is recorded and closed, as the Linux front end
// records and closes what comes after its script, until the program ends.
int Finish(Session& session) {
  if (!session.program) return kExitOk;
  DWORD start = GetTickCount();
  while (WaitForSingleObject(session.program, kPollMs) == WAIT_TIMEOUT) {
    if (Elapsed(start) >= session.timeoutMs) break;
    int status = kExitOk;
    if (ClearOne(session, &status) && status != kExitOk) return status;
  }
  return kExitOk;
}

struct Action {
  const char* verb;
  const char* usage;
  bool (*check)(const Step& step);  // are the step's arguments valid?
  int (*run)(Session& session, const Step& step);
};

constexpr Action kActions[] = {
    {"box", "box OK|YES|NO|CANCEL", CheckBox, RunBox},
    {"dialog", "dialog <caption>", CheckDialog, RunDialog},
    {"set", "set <id> <text>", CheckSet, RunSet},
    {"click", "click <id>", CheckOneId, RunClick},
    {"select", "select <id> <index>", CheckSelect, RunSelect},
    {"text", "text <id>", CheckOneId, RunRead},
    {"enabled", "enabled <id>", CheckOneId, RunRead},
    {"checked", "checked <id>", CheckOneId, RunRead},
    {"items", "items <id>", CheckOneId, RunRead},
    {"selection", "selection <id>", CheckOneId, RunRead},
    {"progress", "progress <id>", CheckOneId, RunRead},
    {"focus", "focus", CheckNoArgs, RunFocus},
    {"drain", "drain <ms>", CheckDrain, RunDrain},
};

const Action* FindAction(const std::string& verb) {
  for (const Action& action : kActions) {
    if (verb == action.verb) return &action;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Script

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t begin = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

Step Split(const std::string& line, int number) {
  Step step;
  static_cast<platform::ActionLine&>(step) = platform::SplitAction(line);
  step.line = number;
  step.words = Words(step.args);
  return step;
}

// Reads and checks the whole script before anything runs, so a mistake in
// its last line does not show up as a half-played scenario.
bool LoadScript(const char* path, std::vector<Step>* steps) {
  FILE* file = std::fopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "uidriver: cannot open script %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::string content;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  std::fclose(file);
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

  bool ok = true;
  int number = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Step step = Split(line, number);
    const Action* action = FindAction(step.verb);
    if (!action) {
      std::fprintf(stderr, "uidriver: %s:%d: unknown action '%s'\n", path, number, step.verb.c_str());
      ok = false;
    } else if (!action->check(step)) {
      std::fprintf(stderr, "uidriver: %s:%d: expected '%s'\n", path, number, action->usage);
      ok = false;
    }
    steps->push_back(step);
  }
  return ok;
}

int Usage() {
  std::fprintf(stderr, "usage: uidriver.exe <script-file> <transcript-file> [--timeout-ms N] [--shots PREFIX]\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Session session;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout-ms") == 0) {
      if (i + 1 >= argc || !ParseMs(argv[i + 1], &session.timeoutMs) || session.timeoutMs == 0) return Usage();
      ++i;
    } else if (std::strcmp(argv[i], "--shots") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage();
      session.shots = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();

  // Which code page the driver got tells whether the locale of the Wine
  // environment took effect; the program under test gets the same one.
  std::fprintf(stderr, "uidriver: ANSI code page %u\n", GetACP());

  std::vector<Step> steps;
  if (!LoadScript(files[0], &steps)) return kExitUsage;
  session.transcript = std::fopen(files[1], "wb");
  if (!session.transcript) {
    std::fprintf(stderr, "uidriver: cannot create transcript %s: %s\n", files[1], std::strerror(errno));
    return kExitUsage;
  }
  session.selfPid = GetCurrentProcessId();

  int status = kExitOk;
  for (const Step& step : steps) {
    if (!Settle(session, session.dialog)) {
      WriteLine(session, "timeout\tthe program did not come to wait for input");
      status = kExitFailed;
    } else {
      status = FindAction(step.verb)->run(session, step);
    }
    if (status != kExitOk) {
      std::fprintf(stderr, "uidriver: %s:%d: '%s' failed\n", files[0], step.line, step.verb.c_str());
      break;
    }
  }
  if (status == kExitOk) status = Finish(session);
  std::fclose(session.transcript);
  if (session.program) CloseHandle(session.program);
  return status;
}

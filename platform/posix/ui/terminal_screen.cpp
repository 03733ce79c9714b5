// The drawing side of the full-screen terminal front end: the program's
// dialogs drawn from their templates with ncurses, message boxes over them.
//
// Texts stay Windows-1251 everywhere else; they become the terminal's
// characters only here, one cell per byte.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "charset.h"
#include "platform/dialog.h"
#include "platform/terminal.h"
#include "signals.h"
#include "terminal_screen.h"

// After the platform headers: curses defines macros (TRUE, ERR, OK, ...)
// that must not reach them.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {
namespace ui {
namespace screen {

// ---- What things look like ------------------------------------------------------

enum Role {
  kBody = 1,   // the dialog's face and its texts
  kCaption,    // the caption in the frame
  kField,      // inside an edit box or a drop-down field
  kFocus,      // the control with the focus, the open list's selection
  kDisabled,   // a control that takes no input
  kBar,        // the filled part of a progress bar
  kShadow,     // under a message box
  kIconError,  // a message box's mark, by its kind
  kIconWarning,
  kIconInfo,
  kBackdrop,  // the screen around the dialogs
  kKeyName,   // a key on the line of keys
  kRoleCount,
};

// What each role looks like without colours. What is disabled is
// underlined: a VT100 has no dim (bold, underline, blink and reverse only),
// and where dim is had, xterm shows dim black as black; dim goes with it for
// the terminals that show it. Nothing that tells one state of a control from
// another rests on bold over a dark colour: many terminals (xterm among
// them) show bold black as grey, the grey of a disabled control. The button
// Enter presses is told by its face (ButtonFace) on every terminal. A
// warning's and an error's mark stand out reversed, the others bold.
const attr_t kMonochrome[kRoleCount] = {
    A_NORMAL,           A_NORMAL,           A_BOLD, A_NORMAL, A_REVERSE, A_UNDERLINE | A_DIM, A_BOLD, A_NORMAL,
    A_REVERSE | A_BOLD, A_REVERSE | A_BOLD, A_BOLD, A_NORMAL, A_REVERSE};

bool g_Colours = false;

attr_t Look(Role role) { return g_Colours ? COLOR_PAIR(role) : kMonochrome[role]; }

// Colours unless the person has asked for none (NO_COLOR set and not empty,
// as no-color.org has it) or the terminal has none.
bool ColoursWanted() {
  const char* none = std::getenv("NO_COLOR");
  return (none == nullptr || none[0] == '\0') && has_colors();
}

void SetUpColours() {
  g_Colours = ColoursWanted() && start_color() == OK;
  if (!g_Colours) return;
  use_default_colors();
  // As dialog(1) and mc draw them: grey dialogs, white fields, white on blue
  // for the focus and the caption, and what is disabled grey: the bright
  // black of sixteen colours, or with eight the same black made bold and
  // dim (xterm and the Linux console show bold black as dark grey; a
  // terminal that does not brighten bold shows dim as grey). Never blue:
  // blue is the focus.
  const bool bright = COLORS >= 16;
  init_pair(kBody, COLOR_BLACK, COLOR_WHITE);
  init_pair(kCaption, COLOR_WHITE, COLOR_BLUE);
  init_pair(kField, COLOR_BLACK, bright ? COLOR_WHITE + 8 : COLOR_CYAN);
  init_pair(kFocus, COLOR_WHITE, COLOR_BLUE);
  init_pair(kDisabled, bright ? COLOR_BLACK + 8 : COLOR_BLACK, COLOR_WHITE);
  init_pair(kBar, COLOR_BLUE, COLOR_WHITE);
  init_pair(kShadow, bright ? COLOR_BLACK + 8 : COLOR_WHITE, COLOR_BLACK);
  init_pair(kIconError, COLOR_WHITE, COLOR_RED);
  init_pair(kIconWarning, COLOR_BLACK, COLOR_YELLOW);
  init_pair(kIconInfo, COLOR_WHITE, COLOR_BLUE);
  init_pair(kBackdrop, -1, -1);
  init_pair(kKeyName, COLOR_BLACK, COLOR_CYAN);
}

// The look of a disabled control (see SetUpColours).
attr_t DisabledLook() { return g_Colours && COLORS < 16 ? Look(kDisabled) | A_BOLD | A_DIM : Look(kDisabled); }

// Windows-1251 bytes as the screen's characters; control characters
// (DEL among them, which curses would draw as "^?" over two cells) are
// shown as blanks so that they can neither move the cursor nor push a text
// over its frame.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (unsigned char byte : text) {
    const uint32_t c = UnicodeFromCp1251(byte);
    wide.push_back(charset::IsControl(c) ? L' ' : static_cast<wchar_t>(c));
  }
  return wide;
}

// A character as the terminal's character set can show it: the frames,
// marks and bars have plain stand-ins where it lacks them (Windows-1251 has
// no line drawing, KOI8-R no bullet or triangle), and so do they where it
// has them only as bytes a terminal in 8-bit mode takes for C1 controls
// (KOI8-R's line drawing and blocks are 0x80-0x90). A character of a name
// or path that the set lacks, or has only as such a byte ('›' is CSI in
// Windows-1251), is a '?'.
wchar_t Showable(wchar_t c) {
  if (c < 0x80) return c;
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t length = std::wcrtomb(bytes, c, &state);
  if (length != static_cast<size_t>(-1) && !charset::IsC1(bytes, length) && !charset::IsControl(c)) return c;
  switch (c) {
    case L'\x2500': return L'-';
    case L'\x2502': return L'|';
    case L'\x250C':
    case L'\x2510':
    case L'\x2514':
    case L'\x2518': return L'+';
    case L'\x2022': return L'*';
    case L'\x25BC': return L'v';
    case L'\x2588': return L'#';
    case L'\x2591': return L'.';
    case L'\x00D7': return L'x';
    default: return L'?';
  }
}

// A static text with this style shows '&' as it is.
const uint32_t kNoPrefix = 0x80;

// A static text or button label as Windows draws it: '&' marks the next
// character as the mnemonic and is not shown, "&&" is one '&'.
std::string WithoutMnemonic(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown.push_back(text[i]);
  }
  return shown;
}

std::wstring Repeat(wchar_t c, int count) { return std::wstring(static_cast<size_t>(count > 0 ? count : 0), c); }

// Text padded (or cut) to exactly `width` cells: left, centred or right.
enum class Align { Left, Centre, Right };
std::wstring Fit(const std::wstring& text, int width, Align align = Align::Left) {
  if (width <= 0) return std::wstring();
  std::wstring shown = text.substr(0, static_cast<size_t>(width));
  int room = width - static_cast<int>(shown.size());
  int before = align == Align::Left ? 0 : align == Align::Right ? room : room / 2;
  return Repeat(L' ', before) + shown + Repeat(L' ', room - before);
}

// Writes text at a cell, clipped to the screen.
void Put(int row, int col, const std::wstring& text, attr_t look) {
  if (row < 0 || row >= LINES || text.empty()) return;
  size_t skip = 0;
  if (col < 0) {
    skip = static_cast<size_t>(-col);
    col = 0;
  }
  if (skip >= text.size() || col >= COLS) return;
  int length = std::min(static_cast<int>(text.size() - skip), COLS - col);
  std::wstring shown = text.substr(skip, static_cast<size_t>(length));
  for (wchar_t& c : shown) c = Showable(c);
  attrset(look);
  mvaddnwstr(row, col, shown.c_str(), length);
}

// A frame with its caption in the top edge and, for a window with a system
// menu, the close box at its right end; the inside filled with the face.
void DrawFrame(int top, int left, int rows, int cols, const std::string& caption, bool closeBox) {
  const attr_t body = Look(kBody);
  Put(top, left, L"\x250C" + Repeat(L'\x2500', cols - 2) + L"\x2510", body);
  for (int r = 1; r < rows - 1; ++r) Put(top + r, left, L"\x2502" + Repeat(L' ', cols - 2) + L"\x2502", body);
  Put(top + rows - 1, left, L"\x2514" + Repeat(L'\x2500', cols - 2) + L"\x2518", body);
  const int closeWidth = closeBox ? 4 : 0;
  std::wstring title = L" " + Wide(caption) + L" ";
  title = title.substr(0, static_cast<size_t>(std::max(0, cols - 4 - closeWidth)));
  Put(top, left + 2, title, Look(kCaption) | A_BOLD);
  if (closeBox) Put(top, left + cols - 5, L"[\x00D7]", body);
}

// ---- Message boxes ---------------------------------------------------------------

const wchar_t* IconMark(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return L"(x)";
    case MB_ICONQUESTION: return L"(?)";
    case MB_ICONWARNING: return L"(!)";
    case MB_ICONINFORMATION: return L"(i)";
    default: return nullptr;
  }
}

// A button in `width` cells: its label between brackets with as many blanks
// on either side as fit evenly; an odd cell left over stays outside. The
// button Enter presses has angle brackets inside its square ones, "[< OK >]",
// where Windows draws a thicker frame: a mark of shape, which no terminal
// shows as anything else.
std::wstring ButtonFace(const std::string& label, int width, bool enter) {
  std::wstring text = Wide(WithoutMnemonic(label));
  const int pad = std::max(0, (width - 2 - static_cast<int>(text.size())) / 2);
  std::wstring face = L"[" + Repeat(L' ', pad) + text + Repeat(L' ', pad) + L"]";
  if (enter && pad > 0) {
    face[1] = L'<';
    face[face.size() - 2] = L'>';
  } else if (enter) {
    face.front() = L'<';
    face.back() = L'>';
  }
  return Fit(face, width, Align::Centre);
}

// The role of a box's mark.
Role IconRole(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return kIconError;
    case MB_ICONWARNING: return kIconWarning;
    default: return kIconInfo;
  }
}

// The letter that answers a button from the keyboard, as the box's keys
// take it (Д and Н, Y and N): marked on its face.
wchar_t HotLetter(int answer) {
  switch (answer) {
    case IDYES: return L'\x0414';
    case IDNO: return L'\x041D';
    default: return 0;
  }
}

void LayOutBox(Box& box, std::vector<std::string>& lines, const std::vector<Rows>& keep) {
  const int widest = std::max(20, std::min(60, COLS - 14));
  lines = WrapText(box.text, widest);
  int textWidth = 0;
  for (const std::string& line : lines) textWidth = std::max(textWidth, static_cast<int>(line.size()));
  const int iconWidth = IconMark(box.type) ? 4 : 0;

  box.buttonWidth.clear();
  int buttonsWidth = 0;
  for (int answer : box.buttons) {
    int width = std::max(10, static_cast<int>(ButtonLabel(answer).size()) + 4);
    box.buttonWidth.push_back(width);
    buttonsWidth += width + (buttonsWidth ? 2 : 0);
  }
  const int inner = std::max({iconWidth + textWidth, buttonsWidth, static_cast<int>(box.caption.size()) + 2});
  box.cols = inner + 6;
  box.rows = static_cast<int>(lines.size()) + 6;
  box.top = (LINES - box.rows) / 2;
  box.left = (COLS - box.cols) / 2;
  // With its shadow the box takes one row more. Where centred it would hide
  // a row to keep, it goes to the nearest place that hides none (the choice
  // it asks about first: the others, such as the status, where there is
  // room for them too), whole on the screen.
  const int height = box.rows + 1;
  auto hides = [&](int top, bool all) {
    for (const Rows& rows : keep) {
      if ((all || !rows.ifRoom) && rows.first <= top + height - 1 && rows.last >= top) return true;
    }
    return false;
  };
  const int centred = box.top;
  for (bool all : {true, false}) {
    if (!hides(centred, all)) break;
    int best = -1;
    for (int top = 0; top + height <= LINES; ++top) {
      if (!hides(top, all) && (best < 0 || std::abs(top - centred) < std::abs(best - centred))) best = top;
    }
    if (best >= 0) {
      box.top = best;
      break;
    }
  }
  box.buttonRow = box.top + box.rows - 3;
  box.buttonCol.clear();
  int col = box.left + (box.cols - buttonsWidth) / 2;
  for (int width : box.buttonWidth) {
    box.buttonCol.push_back(col);
    col += width + 2;
  }
}

void DrawBox(Box& box, const std::vector<Rows>& keep = {}) {
  std::vector<std::string> lines;
  LayOutBox(box, lines, keep);
  DrawFrame(box.top, box.left, box.rows, box.cols, box.caption, false);
  // A shadow under it sets it off from the dialog it stands over.
  for (int r = box.top + 1; r <= box.top + box.rows && r < LINES; ++r) {
    if (box.left + box.cols < COLS)
      mvchgat(r, box.left + box.cols, std::min(2, COLS - box.left - box.cols), g_Colours ? A_NORMAL : A_DIM,
              g_Colours ? kShadow : 0, nullptr);
  }
  if (box.top + box.rows < LINES) {
    mvchgat(box.top + box.rows, box.left + 2, std::min(box.cols, COLS - box.left - 2), g_Colours ? A_NORMAL : A_DIM,
            g_Colours ? kShadow : 0, nullptr);
  }
  int col = box.left + 3;
  if (const wchar_t* mark = IconMark(box.type)) {
    Put(box.top + 2, col, mark, Look(IconRole(box.type)) | A_BOLD);
    col += 4;
  }
  for (size_t i = 0; i < lines.size(); ++i) Put(box.top + 2 + static_cast<int>(i), col, Wide(lines[i]), Look(kBody));
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    // Enter presses the focused button of a box. Until the box takes an
    // answer, its buttons look as disabled ones do.
    const bool focused = i == box.focus;
    const attr_t look = !box.ready ? DisabledLook() : focused ? Look(kFocus) | A_BOLD : Look(kBody);
    const std::wstring face = ButtonFace(ButtonLabel(box.buttons[i]), box.buttonWidth[i], focused);
    Put(box.buttonRow, box.buttonCol[i], face, look);
    // Its letter underlined, as Windows marks a button's key.
    const wchar_t letter = HotLetter(box.buttons[i]);
    const size_t at = letter ? face.find(letter) : std::wstring::npos;
    if (at != std::wstring::npos) {
      Put(box.buttonRow, box.buttonCol[i] + static_cast<int>(at), std::wstring(1, letter), look | A_UNDERLINE);
    }
  }
}

int BoxButtonAt(const Box& box, int row, int col) {
  if (row != box.buttonRow) return -1;
  for (size_t i = 0; i < box.buttons.size(); ++i) {
    if (col >= box.buttonCol[i] && col < box.buttonCol[i] + box.buttonWidth[i]) return static_cast<int>(i);
  }
  return -1;
}

bool HasButton(const Box& box, int answer) {
  for (int b : box.buttons) {
    if (b == answer) return true;
  }
  return false;
}

// ---- Dialogs ------------------------------------------------------------------------

// Centred on the screen, as DS_CENTER places it.
Placed PlaceDialog(const Dialog& dialog) {
  Cells client = ClientCells(dialog);
  Placed placed;
  placed.rows = client.rows + 2;
  placed.cols = client.cols + 2;
  placed.top = (LINES - placed.rows) / 2;
  placed.left = (COLS - placed.cols) / 2;
  return placed;
}

Align AlignOf(const Control& control) {
  switch (control.style & SS_TYPEMASK) {
    case SS_CENTER: return Align::Centre;
    case SS_RIGHT: return Align::Right;
    default: return Align::Left;
  }
}

// Where the cursor goes for a control with the focus.
struct Cursor {
  int row = -1, col = -1;
  bool visible = false;
};

// Draws one control; `cursor` is set when it has the focus. The focus shows
// only in the window that has it (`active`): under a box or another dialog
// it is the box's or that dialog's.
// A control that takes no press yet (`waiting`) is drawn as a disabled one.
void DrawControl(const Dialog& dialog, const Control& control, const Placed& placed, bool active, bool waiting,
                 Cursor& cursor) {
  const Cells cells = ControlCells(control);
  const Cells client = ClientCells(dialog);
  const int row = placed.clientTop() + cells.row;
  const int col = placed.clientLeft() + cells.col;
  // Nothing is drawn outside the client area (an open list is drawn apart).
  const int width = std::min(cells.cols, client.cols - cells.col);
  if (width <= 0 || cells.row >= client.rows) return;
  const bool focused = active && dialog.focus == &control;
  const attr_t face = control.enabled && !waiting ? Look(kBody) : DisabledLook();

  switch (control.kind) {
    case ControlKind::Label: {
      std::string text = (control.style & kNoPrefix) ? control.text : WithoutMnemonic(control.text);
      std::vector<std::string> lines = WrapText(text, width);
      for (int i = 0; i < cells.rows && i < static_cast<int>(lines.size()); ++i) {
        Put(row + i, col, Fit(Wide(lines[i]), width, AlignOf(control)), face);
      }
      break;
    }
    case ControlKind::Line:
      if (cells.cols == 1 && cells.rows > 1) {
        for (int i = 0; i < cells.rows; ++i) Put(row + i, col, L"\x2502", face);
      } else {
        Put(row, col, Repeat(L'\x2500', width), face);
      }
      break;
    case ControlKind::Edit: {
      // The box is its brackets; the characters typed fit between them.
      const int inside = std::max(0, width - 2);
      std::string shown = control.ShownText();
      if (static_cast<int>(shown.size()) > inside) shown = shown.substr(shown.size() - static_cast<size_t>(inside));
      std::wstring text = Wide(shown);
      Put(row, col, L"[", face);
      Put(row, col + 1, Repeat(L'_', inside), control.enabled ? Look(kField) : face);
      Put(row, col + 1, text, focused && control.selectAll ? Look(kFocus) : control.enabled ? Look(kField) : face);
      Put(row, col + 1 + inside, L"]", face);
      if (focused) {
        cursor.row = row;
        // After the last character; on the closing bracket when it is full.
        cursor.col = col + 1 + std::min(static_cast<int>(text.size()), inside);
        cursor.visible = true;
      }
      break;
    }
    case ControlKind::PushButton: {
      const bool enter = control.enabled && dialog.EnterButton() == &control;
      Put(row, col, ButtonFace(control.text, width, enter), focused && !waiting ? Look(kFocus) | A_BOLD : face);
      if (focused) {
        cursor.row = row;
        cursor.col = col + 1;
      }
      break;
    }
    case ControlKind::RadioButton:
    case ControlKind::CheckBox: {
      const bool radio = control.kind == ControlKind::RadioButton;
      std::wstring mark = radio ? (control.check == BST_CHECKED ? L"(\x2022)" : L"( )")
                                : (control.check == BST_CHECKED ? L"[x]"
                                   : control.check              ? L"[-]"
                                                                : L"[ ]");
      Put(row, col, Fit(mark + L" ", width), face);
      std::wstring label = Wide(WithoutMnemonic(control.text));
      Put(row, col + 4, Fit(label, std::min(width - 4, static_cast<int>(label.size()))), focused ? Look(kFocus) : face);
      if (focused) {
        cursor.row = row;
        cursor.col = col + 1;
      }
      break;
    }
    case ControlKind::ComboBox: {
      std::string selected = control.selection >= 0 && control.selection < static_cast<int>(control.items.size())
                                 ? control.items[static_cast<size_t>(control.selection)]
                                 : std::string();
      const int inside = std::max(0, width - 3);
      Put(row, col, L"[", face);
      Put(row, col + 1, Fit(Wide(selected), inside), focused ? Look(kFocus) : control.enabled ? Look(kField) : face);
      Put(row, col + 1 + inside, L"\x25BC]", face);
      if (focused) {
        cursor.row = row;
        cursor.col = col + 1;
      }
      break;
    }
    case ControlKind::Progress: {
      const int inside = std::max(0, width - 2);
      const int span = control.rangeHigh - control.rangeLow;
      const int done = span > 0 ? inside * (control.position - control.rangeLow) / span : 0;
      Put(row, col, L"[", face);
      Put(row, col + 1, Repeat(L'\x2588', done), control.enabled ? Look(kBar) : face);
      Put(row, col + 1 + done, Repeat(L'\x2591', inside - done), face);
      Put(row, col + 1 + inside, L"]", face);
      break;
    }
    case ControlKind::GroupBox:
    case ControlKind::Other: {
      const int rows = std::min(cells.rows, client.rows - cells.row);
      if (rows < 2 || width < 2) break;
      Put(row, col, L"\x250C" + Repeat(L'\x2500', width - 2) + L"\x2510", face);
      for (int i = 1; i < rows - 1; ++i) {
        Put(row + i, col, L"\x2502", face);
        Put(row + i, col + width - 1, L"\x2502", face);
      }
      Put(row + rows - 1, col, L"\x2514" + Repeat(L'\x2500', width - 2) + L"\x2518", face);
      if (!control.text.empty())
        Put(row, col + 1, Wide(" " + WithoutMnemonic(control.text) + " ").substr(0, width - 2), face);
      break;
    }
  }
}

OpenList PlaceList(const Control& control, const Placed& placed) {
  OpenList list;
  list.control = &control;
  const Cells cells = ControlCells(control);
  const int fieldRow = placed.clientTop() + cells.row;
  list.left = placed.clientLeft() + cells.col;
  list.cols = cells.cols;
  const int count = static_cast<int>(control.items.size());
  const int wanted = std::max(1, std::min(count, DroppedRows(control)));
  // Under the field down to the last row (its lower edge framed there), or
  // over it up to the row under the dialog's caption: the caption and its
  // close box stay in sight. Under it where the whole list fits there, else
  // over it where it fits there, else where more of it fits.
  const int roomBelow = LINES - fieldRow - 2;
  const int roomAbove = fieldRow - placed.top - 2;
  list.below = wanted <= roomBelow || (wanted > roomAbove && roomBelow >= roomAbove);
  list.shown = std::max(1, std::min(wanted, list.below ? roomBelow : roomAbove));
  list.top = list.below ? fieldRow + 1 : fieldRow - list.shown;
  list.first = std::max(0, std::min(control.selection - list.shown + 1, count - list.shown));
  if (control.selection >= 0 && control.selection < list.first) list.first = control.selection;
  return list;
}

void DrawList(const OpenList& list) {
  const Control& control = *list.control;
  const attr_t body = Look(kBody);
  const int inside = std::max(0, list.cols - 2);
  for (int i = 0; i < list.shown; ++i) {
    const int index = list.first + i;
    std::wstring entry =
        index < static_cast<int>(control.items.size()) ? Wide(control.items[static_cast<size_t>(index)]) : L"";
    Put(list.top + i, list.left, L"\x2502", body);
    Put(list.top + i, list.left + 1, Fit(entry, inside), index == control.selection ? Look(kFocus) : Look(kField));
    Put(list.top + i, list.left + 1 + inside, L"\x2502", body);
  }
  const int edge = list.below ? list.top + list.shown : list.top - 1;
  Put(edge, list.left,
      (list.below ? L"\x2514" : L"\x250C") + Repeat(L'\x2500', inside) + (list.below ? L"\x2518" : L"\x2510"), body);
}

// Lines of text centred on the screen from a row on, as many as fit; the
// stand-in byte kTimes drawn as the sign ×.
const char kTimes = '\x01';

int PutCentred(int row, const std::vector<std::string>& lines, attr_t look) {
  for (const std::string& line : lines) {
    if (row >= LINES) break;
    std::wstring shown = Wide(line);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == kTimes) shown[i] = L'\x00D7';
    }
    Put(row++, std::max(0, (COLS - static_cast<int>(line.size())) / 2), shown, look);
  }
  return row;
}

bool DrawTooSmall(const Picture& picture) {
  int needRows = 0, needCols = 0;
  std::string caption;
  for (const Dialog* dialog : picture.dialogs) {
    Placed placed = PlaceDialog(*dialog);
    if (placed.rows > needRows || placed.cols > needCols) caption = dialog->caption;
    needRows = std::max(needRows, placed.rows);
    needCols = std::max(needCols, placed.cols);
  }
  for (Box* box : picture.boxes) {
    std::vector<std::string> lines;
    LayOutBox(*box, lines);
    needRows = std::max(needRows, box->rows);
    needCols = std::max(needCols, box->cols);
    if (caption.empty()) caption = box->caption;
  }
  if (LINES >= needRows && COLS >= needCols) return false;
  // The notice whole, at the size the screen has: the longest of these that
  // fits (the sign × is not in Windows-1251: the sizes are put in as the
  // screen's own characters once the text is wrapped around a stand-in
  // byte). Shorter ones keep what matters most: the size needed, then the
  // size there is, then what to do: enlarge the window, or leave with
  // Ctrl+C where it ends the program (not where it was ignored at the
  // start).
  const std::string need = std::to_string(needCols) + kTimes + std::to_string(needRows);
  const std::string now = std::to_string(COLS) + kTimes + std::to_string(LINES);
  const bool interrupt = signals::Ends(SIGINT);
  const std::string leave = interrupt ? " Выход: Ctrl+C." : "";
  const std::string notices[] = {
      "Окно терминала слишком мало для окна «" + caption + "»: нужно не меньше " + need + " знакомест, сейчас " + now +
          ". Увеличьте окно" + (interrupt ? " или выйдите: Ctrl+C." : "."),
      "Окно терминала слишком мало: нужно " + need + ", сейчас " + now + ". Увеличьте окно." + leave,
      "Мало места: нужно " + need + ", сейчас " + now + ". Увеличьте окно." + leave,
      "Нужно " + need + ", сейчас " + now + "." + leave,
      "Нужно " + need + ", сейчас " + now + ".",
      "Нужно " + need,
      need,
  };
  std::vector<std::string> lines;
  bool fits = false;
  for (const std::string& notice : notices) {
    // No word may be cut across two lines.
    size_t longest = 0, run = 0;
    for (char c : notice) {
      run = c == ' ' ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    // With a blank either side where the screen has room for one.
    for (int width : {COLS - 2, COLS}) {
      if (width < 1 || static_cast<int>(longest) > width) continue;
      lines = WrapText(notice, width);
      fits = static_cast<int>(lines.size()) <= LINES;
      if (fits) break;
    }
    if (fits) break;
  }
  // Smaller than the shortest: as much of it as the screen holds.
  if (!fits) lines = WrapText(notices[sizeof notices / sizeof notices[0] - 1], std::max(1, COLS));
  // What a purge does goes on showing under it, where rows are left.
  std::vector<std::string> status;
  if (!picture.status.empty()) status = WrapText(picture.status, std::max(1, COLS - 2));
  const int left = LINES - static_cast<int>(lines.size());
  if (left < static_cast<int>(status.size()) + 1) status.clear();
  const int total = static_cast<int>(lines.size()) + (status.empty() ? 0 : 1 + static_cast<int>(status.size()));
  int row = std::max(0, (LINES - total) / 2);
  row = PutCentred(row, lines, Look(kBackdrop) | A_BOLD);
  if (!status.empty()) PutCentred(row + 1, status, Look(kBackdrop));
  return true;
}

// The rows of a dialog's controls that show a choice (radio buttons, check
// boxes, a list's field): a box over it leaves them in sight.
void ChoiceRows(const Dialog& dialog, std::vector<Rows>* rows) {
  const Placed placed = PlaceDialog(dialog);
  for (const auto& control : dialog.controls) {
    if (!control->visible) continue;
    if (control->kind != ControlKind::RadioButton && control->kind != ControlKind::CheckBox &&
        control->kind != ControlKind::ComboBox) {
      continue;
    }
    const Cells cells = ControlCells(*control);
    const int row = placed.clientTop() + cells.row;
    const int last = control->kind == ControlKind::ComboBox ? row : row + cells.rows - 1;
    rows->push_back(Rows{row, last, false});
  }
}

// The line of keys: each key in its own look, then what it does.
void DrawKeys(int row, const std::vector<KeyHint>& keys) {
  Put(row, 0, Repeat(L' ', COLS), Look(kBackdrop));
  int col = 0;
  for (const KeyHint& hint : keys) {
    const std::wstring key = Wide(hint.key);
    const std::wstring action = Wide(" " + hint.action);
    if (col + static_cast<int>(key.size() + action.size()) > COLS) break;
    Put(row, col, key, Look(kKeyName));
    Put(row, col + static_cast<int>(key.size()), action, Look(kBackdrop));
    col += static_cast<int>(key.size() + action.size()) + 2;
  }
}

bool Draw(const Picture& picture) {
  bkgdset(Look(kBackdrop));
  erase();
  curs_set(0);
  if (DrawTooSmall(picture)) {
    refresh();
    return false;
  }
  // The rows the dialogs take; the line of keys goes on the last row where
  // none is, the status on the row under them (over them where the screen
  // has none under them; on their frame's lower edge where it has none at
  // all), and before the keys where both want the same row.
  int top = LINES, bottom = -1, left = 0, cols = COLS;
  for (Dialog* dialog : picture.dialogs) {
    const Placed placed = PlaceDialog(*dialog);
    if (placed.top + placed.rows - 1 > bottom) {
      left = placed.left;
      cols = placed.cols;
    }
    top = std::min(top, placed.top);
    bottom = std::max(bottom, placed.top + placed.rows - 1);
  }
  int keyRow = picture.keys.empty() || LINES - 1 <= bottom ? -1 : LINES - 1;
  int statusRow = -1;
  bool onFrame = false;
  if (!picture.status.empty()) {
    if (picture.dialogs.empty()) {
      statusRow = LINES - (keyRow >= 0 && LINES > 1 ? 2 : 1);
    } else if (bottom + 1 < LINES) {
      statusRow = bottom + 1;
    } else if (top > 0) {
      statusRow = top - 1;
    } else {
      statusRow = bottom;
      onFrame = true;
    }
    if (statusRow == keyRow) keyRow = -1;
  }

  Cursor cursor;
  for (Dialog* dialog : picture.dialogs) {
    Placed placed = PlaceDialog(*dialog);
    DrawFrame(placed.top, placed.left, placed.rows, placed.cols, dialog->caption, (dialog->style & WS_SYSMENU) != 0);
    cursor = Cursor();
    const bool active = picture.boxes.empty() && dialog == picture.dialogs.back();
    for (const auto& control : dialog->controls) {
      if (!control->visible) continue;
      const bool waiting =
          std::find(picture.waiting.begin(), picture.waiting.end(), control.get()) != picture.waiting.end();
      DrawControl(*dialog, *control, placed, active, waiting, cursor);
    }
    if (dialog->focus && dialog->focus->kind == ControlKind::ComboBox && dialog->focus->dropped) {
      DrawList(PlaceList(*dialog->focus, placed));
    }
  }
  if (statusRow >= 0) {
    const std::wstring status = Wide(" " + picture.status + " ");
    if (onFrame) {
      Put(statusRow, left + 2, status.substr(0, static_cast<size_t>(std::max(0, cols - 4))), Look(kBody) | A_BOLD);
    } else {
      Put(statusRow, std::max(0, left + 1), status, Look(kBackdrop) | A_BOLD);
    }
  }
  // A box that asks (more than one answer) leaves in sight the choice of
  // the dialog it stands over: the question before a purge is answered
  // for the channels chosen there. Any box leaves the status in sight where
  // there is room for it.
  std::vector<Rows> choice, status;
  if (!picture.dialogs.empty()) ChoiceRows(*picture.dialogs.back(), &choice);
  if (statusRow >= 0) status.push_back(Rows{statusRow, statusRow, true});
  std::vector<Box*> boxes = picture.boxes;
  if (picture.help) boxes.push_back(picture.help);
  for (Box* box : boxes) {
    std::vector<Rows> keep = box->buttons.size() > 1 ? choice : std::vector<Rows>();
    keep.insert(keep.end(), status.begin(), status.end());
    DrawBox(*box, box == picture.help ? std::vector<Rows>() : keep);
    cursor = Cursor();
    cursor.row = box->buttonRow;
    cursor.col = box->buttonCol[box->focus] + 1;
  }
  // Last, over a box too tall for the screen (the box of keys on a small
  // one): the keys that act now stay in sight.
  if (keyRow >= 0) DrawKeys(keyRow, picture.keys);
  if (cursor.row >= 0 && cursor.row < LINES && cursor.col >= 0 && cursor.col < COLS) {
    move(cursor.row, cursor.col);
    if (cursor.visible) curs_set(1);
  }
  refresh();
  return true;
}

}  // namespace screen
}  // namespace ui
}  // namespace platform

// The dialog host: DialogBoxParamA and the calls a dialog procedure makes,
// over a model of the template's controls. See platform/dialog.h.

#include "platform/dialog.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/fault.h"
#include "platform/frontend.h"
#include "signals.h"

namespace platform {
namespace ui {

namespace {

// Every live dialog and control by its handle: a handle that names nothing
// (a closed dialog's, a stray pointer) is refused, never dereferenced.
struct Window {
  Dialog* dialog;
  Control* control;  // null for the dialog itself
};

std::map<HWND, Window>& Windows() {
  static auto* windows = new std::map<HWND, Window>;
  return *windows;
}

std::vector<Dialog*>& Stack() {
  static auto* stack = new std::vector<Dialog*>;
  return *stack;
}

const Window* Lookup(HWND handle) {
  auto found = Windows().find(handle);
  if (found == Windows().end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return &found->second;
}

bool SameClass(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

ControlKind KindOf(const DialogItem& item) {
  if (SameClass(item.class_name, "Button")) {
    switch (item.style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case 5:  // three-state
      case 6:  // automatic three-state
        return ControlKind::CheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: return ControlKind::RadioButton;
      case BS_GROUPBOX: return ControlKind::GroupBox;
      default: return ControlKind::PushButton;
    }
  }
  if (SameClass(item.class_name, "Edit")) return ControlKind::Edit;
  if (SameClass(item.class_name, "ComboBox")) return ControlKind::ComboBox;
  if (SameClass(item.class_name, "msctls_progress32")) return ControlKind::Progress;
  if (SameClass(item.class_name, "Static")) {
    const uint32_t type = item.style & SS_TYPEMASK;
    if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == 0x0B || type == 0x0C) {
      return ControlKind::Label;
    }
    if ((type >= 0x04 && type <= 0x09) || (type >= SS_ETCHEDHORZ && type <= SS_ETCHEDFRAME)) return ControlKind::Line;
  }
  return ControlKind::Other;
}

// Letters compared as a sorted combo box compares them: without regard to
// case, in Latin and in Cyrillic.
unsigned char FoldLetter(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 0x20);
  if (c == 0xA8) return 0xB8;  // Ё
  return c;
}

bool SortsBefore(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return FoldLetter(static_cast<unsigned char>(x)) < FoldLetter(static_cast<unsigned char>(y));
  });
}

// WM_GETTEXT: at most size - 1 characters and a terminating zero.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
  char* out = reinterpret_cast<char*>(buffer);
  if (out == nullptr || size == 0) return 0;
  size_t copied = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), copied);
  out[copied] = '\0';
  return static_cast<LRESULT>(copied);
}

// Messages that only ask: nothing to redraw after them.
bool IsQuery(UINT message) {
  switch (message) {
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case BM_GETCHECK:
    case CB_GETCOUNT:
    case CB_GETCURSEL:
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
    case PBM_GETPOS:
    case PBM_GETRANGE: return true;
    default: return false;
  }
}

std::string TextArgument(LPARAM lParam) {
  const char* text = reinterpret_cast<const char*>(lParam);
  return text ? std::string(text) : std::string();
}

// The group of radio buttons (or other controls) a control belongs to:
// from the nearest WS_GROUP control at or before it to the next one.
std::pair<size_t, size_t> GroupOf(const Dialog& dialog, const Control& control) {
  size_t at = 0;
  while (dialog.controls[at].get() != &control) ++at;
  size_t begin = at;
  while (begin > 0 && !dialog.controls[begin]->GroupStart()) --begin;
  size_t end = at + 1;
  while (end < dialog.controls.size() && !dialog.controls[end]->GroupStart()) ++end;
  return {begin, end};
}

}  // namespace

// ---- Control ------------------------------------------------------------------

Control::Control(Dialog* owner, const DialogItem& item)
    : dialog(owner),
      handle(reinterpret_cast<HWND>(this)),
      id(item.id),
      kind(KindOf(item)),
      className(item.class_name),
      style(item.style),
      x(item.x),
      y(item.y),
      cx(item.cx),
      cy(item.cy),
      text(item.text),
      enabled((item.style & WS_DISABLED) == 0),
      visible((item.style & WS_VISIBLE) != 0) {}

void Control::SetCheck(int state) {
  check = state;
  // A radio button is a tab stop while it is checked, and only then: Tab
  // goes to the button chosen in a group, not to each of them.
  if (kind == ControlKind::RadioButton) style = state == BST_CHECKED ? (style | WS_TABSTOP) : (style & ~WS_TABSTOP);
}

bool Control::TakesInput() const {
  switch (kind) {
    case ControlKind::Edit:
    case ControlKind::PushButton:
    case ControlKind::RadioButton:
    case ControlKind::CheckBox:
    case ControlKind::ComboBox: return true;
    default: return false;
  }
}

int Control::EditCapacity() const {
  // One character is four dialog units wide; the border and the margins
  // take one character's room on each side.
  return std::max(0, cx / 4 - 2);
}

std::string Control::ShownText() const { return Password() ? std::string(text.size(), '*') : text; }

LRESULT Control::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      text = TextArgument(lParam);
      if (kind == ControlKind::Edit) {
        dialog->Notify(*this, EN_UPDATE);
        dialog->Notify(*this, EN_CHANGE);
      }
      return TRUE;
    case WM_GETTEXT:
      return CopyText(kind == ControlKind::ComboBox ? (selection >= 0 ? items[selection] : std::string()) : text,
                      wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(kind == ControlKind::ComboBox ? (selection >= 0 ? items[selection].size() : 0)
                                                                : text.size());
    default: break;
  }
  if (kind == ControlKind::RadioButton || kind == ControlKind::CheckBox) {
    if (message == BM_GETCHECK) return check;
    if (message == BM_SETCHECK) {
      SetCheck(static_cast<int>(wParam));
      return 0;
    }
  }
  if (kind == ControlKind::ComboBox) {
    const LRESULT count = static_cast<LRESULT>(items.size());
    const LRESULT index = static_cast<LRESULT>(static_cast<intptr_t>(wParam));
    switch (message) {
      case CB_ADDSTRING: {
        std::string item = TextArgument(lParam);
        size_t at = items.size();
        if (style & CBS_SORT) {
          at = std::upper_bound(items.begin(), items.end(), item, SortsBefore) - items.begin();
          if (selection >= static_cast<int>(at)) ++selection;
        }
        items.insert(items.begin() + at, item);
        return static_cast<LRESULT>(at);
      }
      case CB_GETCOUNT: return count;
      case CB_GETCURSEL: return selection;
      case CB_SETCURSEL:
        if (index < 0 || index >= count) {
          selection = CB_ERR;
          return CB_ERR;
        }
        selection = static_cast<int>(index);
        return index;
      case CB_GETLBTEXT:
        if (index < 0 || index >= count || lParam == 0) return CB_ERR;
        std::memcpy(reinterpret_cast<char*>(lParam), items[index].c_str(), items[index].size() + 1);
        return static_cast<LRESULT>(items[index].size());
      case CB_GETLBTEXTLEN: return index < 0 || index >= count ? CB_ERR : static_cast<LRESULT>(items[index].size());
      case CB_RESETCONTENT:
        items.clear();
        selection = CB_ERR;
        return CB_ERR + 1;  // CB_OKAY
      default: return 0;
    }
  }
  if (kind == ControlKind::Progress) {
    auto clamp = [this](int value) { return std::max(rangeLow, std::min(rangeHigh, value)); };
    switch (message) {
      case PBM_SETRANGE: {
        LRESULT previous = MAKELPARAM(rangeLow, rangeHigh);
        rangeLow = LOWORD(lParam);
        rangeHigh = HIWORD(lParam);
        position = clamp(position);
        return previous;
      }
      case PBM_SETPOS: {
        int previous = position;
        position = clamp(static_cast<int>(static_cast<intptr_t>(wParam)));
        return previous;
      }
      case PBM_DELTAPOS: {
        int previous = position;
        position = clamp(position + static_cast<int>(static_cast<intptr_t>(wParam)));
        return previous;
      }
      case PBM_GETPOS: return position;
      case PBM_GETRANGE: return wParam ? rangeLow : rangeHigh;
      default: return 0;
    }
  }
  return 0;
}

// ---- Dialog -------------------------------------------------------------------

Dialog::Dialog(const DialogTemplate& layout, DLGPROC dialogProcedure, HWND ownerWindow)
    : handle(reinterpret_cast<HWND>(this)),
      owner(ownerWindow),
      procedure(dialogProcedure),
      caption(layout.caption),
      style(layout.style),
      exStyle(layout.ex_style),
      cx(layout.cx),
      cy(layout.cy) {
  Windows()[handle] = Window{this, nullptr};
  for (const DialogItem& item : layout.items) {
    controls.push_back(std::make_unique<Control>(this, item));
    Windows()[controls.back()->handle] = Window{this, controls.back().get()};
  }
}

Dialog::~Dialog() {
  for (auto& control : controls) Windows().erase(control->handle);
  Windows().erase(handle);
}

Control* Dialog::Find(int id) const {
  for (auto& control : controls) {
    if (control->id == id) return control.get();
  }
  return nullptr;
}

INT_PTR Dialog::Call(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!procedure) return 0;
  signals::Busy busy;
  return procedure(handle, message, wParam, lParam);
}

void Dialog::Notify(Control& control, int code) {
  Call(WM_COMMAND, MAKEWPARAM(control.id, code), reinterpret_cast<LPARAM>(control.handle));
}

void Dialog::SetFocus(Control* control) {
  if (control == focus) return;
  Control* previous = focus;
  focus = control;
  if (previous) {
    previous->dropped = false;
    if (previous->kind == ControlKind::Edit) Notify(*previous, EN_KILLFOCUS);
    if (previous->kind == ControlKind::ComboBox) Notify(*previous, CBN_KILLFOCUS);
  }
  if (control) {
    if (control->kind == ControlKind::Edit) Notify(*control, EN_SETFOCUS);
    if (control->kind == ControlKind::ComboBox) Notify(*control, CBN_SETFOCUS);
  }
}

std::vector<Control*> Dialog::TabStops() const {
  std::vector<Control*> stops;
  for (auto& control : controls) {
    if (control->visible && control->enabled && control->TabStop()) stops.push_back(control.get());
  }
  return stops;
}

Control* Dialog::FirstFocus() const {
  std::vector<Control*> stops = TabStops();
  if (!stops.empty()) return stops.front();
  // No tab stop at all: the first control that takes input, as Windows
  // gives the password box the focus.
  for (auto& control : controls) {
    if (control->visible && control->enabled && control->TakesInput()) return control.get();
  }
  return nullptr;
}

bool Dialog::CanClick(const Control& control) const {
  return TakesInput() && control.visible && control.enabled && control.TakesInput();
}

bool Dialog::CanSetText(const Control& control) const { return TakesInput() && control.enabled && control.visible; }

bool Dialog::CanSelect(const Control& control, int index) const {
  return CanSetText(control) && control.kind == ControlKind::ComboBox && index >= 0 &&
         index < static_cast<int>(control.items.size());
}

bool Dialog::Click(Control& control) {
  if (!CanClick(control)) return false;
  SetFocus(&control);
  switch (control.kind) {
    case ControlKind::Edit: control.selectAll = false; return true;
    case ControlKind::ComboBox:
      control.dropped = !control.dropped;
      Notify(control, control.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
      return true;
    case ControlKind::RadioButton:
      if (control.AutoRadio()) {
        auto group = GroupOf(*this, control);
        for (size_t i = group.first; i < group.second; ++i) {
          Control& other = *controls[i];
          if (other.AutoRadio()) other.SetCheck(&other == &control ? BST_CHECKED : BST_UNCHECKED);
        }
      }
      break;
    case ControlKind::CheckBox: {
      const uint32_t type = control.style & BS_TYPEMASK;
      if (type == BS_AUTOCHECKBOX) control.check = control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      if (type == 6) control.check = (control.check + 1) % 3;
      break;
    }
    default: break;
  }
  DialogChanged(*this);
  Notify(control, BN_CLICKED);
  return true;
}

bool Dialog::Type(char character) {
  if (!TakesInput() || focus == nullptr || focus->kind != ControlKind::Edit || !focus->enabled) return false;
  if (focus->selectAll) {
    focus->text.clear();
    focus->selectAll = false;
  }
  if (!focus->AutoScroll() && static_cast<int>(focus->text.size()) >= focus->EditCapacity()) {
    Notify(*focus, EN_MAXTEXT);
    return false;
  }
  focus->text.push_back(character);
  Notify(*focus, EN_UPDATE);
  Notify(*focus, EN_CHANGE);
  return true;
}

bool Dialog::Erase() {
  if (!TakesInput() || focus == nullptr || focus->kind != ControlKind::Edit || !focus->enabled) return false;
  if (focus->text.empty()) return false;
  if (focus->selectAll) {
    focus->text.clear();
    focus->selectAll = false;
  } else {
    focus->text.pop_back();
  }
  Notify(*focus, EN_UPDATE);
  Notify(*focus, EN_CHANGE);
  return true;
}

bool Dialog::SetText(Control& control, const std::string& value) {
  if (!CanSetText(control)) return false;
  control.Handle(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
  DialogChanged(*this);
  return true;
}

bool Dialog::Select(Control& control, int index) {
  if (!CanSelect(control, index)) return false;
  SetFocus(&control);
  control.selection = index;
  control.dropped = false;
  DialogChanged(*this);
  Notify(control, CBN_SELCHANGE);
  return true;
}

Control* Dialog::EnterButton() const {
  if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) return nullptr;
  if (focus && focus->kind == ControlKind::PushButton) return focus;
  for (auto& control : controls) {
    if (control->DefaultButton()) return control.get();
  }
  return nullptr;
}

void Dialog::Enter() {
  if (!TakesInput()) return;
  if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) {
    focus->dropped = false;
    Notify(*focus, CBN_CLOSEUP);
    return;
  }
  if (Control* button = EnterButton()) {
    // A disabled default button is not pressed by Enter either.
    if (button->enabled && button->visible) Notify(*button, BN_CLICKED);
    return;
  }
  Control* ok = Find(IDOK);
  Call(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok ? ok->handle : nullptr));
}

void Dialog::Escape() {
  if (!TakesInput()) return;
  if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) {
    focus->dropped = false;
    Notify(*focus, CBN_CLOSEUP);
    return;
  }
  SendCancel();
}

void Dialog::SendCancel() {
  Control* cancel = Find(IDCANCEL);
  Call(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel ? cancel->handle : nullptr));
}

bool Dialog::Close() {
  if (!TakesInput() || !(style & WS_SYSMENU)) return false;
  Control* cancel = Find(IDCANCEL);
  if (cancel && !cancel->enabled) return false;
  // The close box cancels also while a list is open.
  SendCancel();
  return true;
}

void Dialog::Tab(bool backwards) {
  if (!TakesInput()) return;
  std::vector<Control*> stops = TabStops();
  if (stops.empty()) return;
  auto at = std::find(stops.begin(), stops.end(), focus);
  size_t next;
  if (at == stops.end()) {
    next = backwards ? stops.size() - 1 : 0;
  } else {
    size_t here = static_cast<size_t>(at - stops.begin());
    next = backwards ? (here + stops.size() - 1) % stops.size() : (here + 1) % stops.size();
  }
  SetFocus(stops[next]);
  if (stops[next]->kind == ControlKind::Edit) stops[next]->selectAll = true;
  DialogChanged(*this);
}

bool Dialog::Arrow(int step) {
  if (!TakesInput() || focus == nullptr || step == 0) return false;
  Control& here = *focus;
  if (here.kind == ControlKind::ComboBox) {
    int count = static_cast<int>(here.items.size());
    if (count == 0) return false;
    int next = here.selection < 0 ? 0 : std::max(0, std::min(count - 1, here.selection + step));
    if (next == here.selection) return false;
    here.selection = next;
    DialogChanged(*this);
    Notify(here, CBN_SELCHANGE);
    return true;
  }
  if (here.kind == ControlKind::Edit) return false;  // the caret moves, not the focus
  // Within the group, to the next control that takes input, going round.
  auto group = GroupOf(*this, here);
  size_t size = group.second - group.first;
  size_t at = 0;
  while (controls[group.first + at].get() != &here) ++at;
  for (size_t k = 1; k < size; ++k) {
    size_t i = group.first + (step > 0 ? (at + k) % size : (at + size - k) % size);
    Control& next = *controls[i];
    if (!next.visible || !next.enabled || !next.TakesInput()) continue;
    if (next.kind == ControlKind::RadioButton) return Click(next);
    SetFocus(&next);
    DialogChanged(*this);
    return true;
  }
  return false;
}

bool Dialog::Space() {
  if (!TakesInput() || focus == nullptr) return false;
  switch (focus->kind) {
    case ControlKind::PushButton:
    case ControlKind::RadioButton:
    case ControlKind::CheckBox: return Click(*focus);
    // In an edit box Space is a character like any other.
    case ControlKind::Edit: return Type(' ');
    // It opens a closed list.
    case ControlKind::ComboBox: return !focus->dropped && Click(*focus);
    default: return false;
  }
}

Dialog* DialogFromHandle(HWND window) {
  auto found = Windows().find(window);
  return found == Windows().end() ? nullptr : found->second.dialog;
}

std::vector<Dialog*> OpenDialogs() { return Stack(); }

std::string CaptionOf(HWND window) {
  Dialog* dialog = DialogFromHandle(window);
  return dialog ? dialog->caption : std::string();
}

void DialogChanged(Dialog& dialog) { Current().DialogChanged(dialog); }

}  // namespace ui
}  // namespace platform

using platform::ui::Control;
using platform::ui::Dialog;

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC procedure, LPARAM param) {
  if (owner != nullptr && platform::ui::DialogFromHandle(owner) == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A dialog the system could not make gives -1.
  uint32_t error = 0;
  if (platform::fault::Pass("DialogBoxParamA", &error)) {
    SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  HRSRC found = FindResourceA(instance, templateName, RT_DIALOG);
  if (found == nullptr) return -1;
  const void* bytes = LockResource(LoadResource(instance, found));
  platform::DialogTemplate layout;
  if (bytes == nullptr || !platform::ParseDialogTemplate(bytes, SizeofResource(instance, found), &layout, nullptr)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return -1;
  }

  Dialog dialog(layout, procedure, owner);
  Dialog* ownerDialog = platform::ui::DialogFromHandle(owner);
  // A modal dialog disables its owner until it ends.
  if (ownerDialog) ++ownerDialog->boxesOver;
  platform::ui::Stack().push_back(&dialog);

  Control* first = dialog.FirstFocus();
  INT_PTR focusFirst =
      procedure ? dialog.Call(WM_INITDIALOG, reinterpret_cast<WPARAM>(first ? first->handle : nullptr), param) : TRUE;
  // Looked for again: WM_INITDIALOG may have disabled, hidden or checked
  // controls, and the focus never goes to a disabled one.
  first = dialog.FirstFocus();
  if (focusFirst && !dialog.ended && first) {
    dialog.SetFocus(first);
    if (first->kind == platform::ui::ControlKind::Edit) first->selectAll = true;
  }
  if (!dialog.ended) platform::ui::Current().RunDialog(dialog);
  if (!dialog.ended) {
    // The front end gave up (its input ended): Escape, which closes an
    // open list first; a procedure that still does not end the dialog is
    // ended for it, as Escape would have ended it.
    for (int press = 0; press < 2 && !dialog.ended; ++press) dialog.Escape();
    if (!dialog.ended) {
      dialog.ended = true;
      dialog.result = IDCANCEL;
    }
  }

  platform::ui::Stack().pop_back();
  if (ownerDialog) --ownerDialog->boxesOver;
  return dialog.result;
}

BOOL EndDialog(HWND window, INT_PTR result) {
  const platform::ui::Window* found = platform::ui::Lookup(window);
  if (found == nullptr || found->control != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  found->dialog->ended = true;
  found->dialog->result = result;
  return TRUE;
}

HWND GetDlgItem(HWND window, int id) {
  const platform::ui::Window* found = platform::ui::Lookup(window);
  if (found == nullptr) return nullptr;
  // Windows looks among the children of the window it is given.
  if (found->control == nullptr) {
    if (Control* control = found->dialog->Find(id)) return control->handle;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const platform::ui::Window* found = platform::ui::Lookup(window);
  if (found == nullptr) return 0;
  Dialog& dialog = *found->dialog;
  LRESULT result = 0;
  if (found->control) {
    result = found->control->Handle(message, wParam, lParam);
  } else {
    switch (message) {
      case WM_SETICON: {
        HICON& slot = wParam == ICON_SMALL ? dialog.smallIcon : dialog.bigIcon;
        result = reinterpret_cast<LRESULT>(slot);
        slot = reinterpret_cast<HICON>(lParam);
        break;
      }
      case WM_SETTEXT:
        dialog.caption = platform::ui::TextArgument(lParam);
        result = TRUE;
        break;
      case WM_GETTEXT: result = platform::ui::CopyText(dialog.caption, wParam, lParam); break;
      case WM_GETTEXTLENGTH: result = static_cast<LRESULT>(dialog.caption.size()); break;
      default: result = dialog.Call(message, wParam, lParam);
    }
  }
  if (!platform::ui::IsQuery(message)) platform::ui::DialogChanged(dialog);
  return result;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  const platform::ui::Window* found = platform::ui::Lookup(window);
  if (found == nullptr || found->control == nullptr) return FALSE;
  Control& control = *found->control;
  const BOOL wasDisabled = !control.enabled;
  control.enabled = enable != FALSE;
  // A window that is disabled loses the keyboard focus.
  if (!control.enabled && control.dialog->focus == &control) control.dialog->SetFocus(nullptr);
  platform::ui::DialogChanged(*control.dialog);
  return wasDisabled;
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  const platform::ui::Window* found = platform::ui::Lookup(window);
  if (found == nullptr || size <= 0) return 0;
  const std::string& text = found->control ? found->control->text : found->dialog->caption;
  return static_cast<int>(platform::ui::CopyText(text, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

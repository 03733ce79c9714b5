// The POSIX dialog host: modal dialogs built from the program's own
// templates, run by the program's own dialog procedures.
//
// DialogBoxParamA reads the template from the module's resources, makes a
// Dialog with one Control per template item, sends WM_INITDIALOG and hands
// the dialog to the current front end, which shows it and turns a person's
// keys (or a script's actions) into the actions below. The actions behave as
// the Windows dialog manager and its controls do wherever a procedure or a
// person can tell: a disabled control takes no input, an automatic radio
// button unchecks the others of its group, an edit box without automatic
// horizontal scrolling stops taking characters when its width is full,
// Enter and Escape send the commands they send on Windows. Every decision
// stays in the dialog procedure; the front end only shows and reads.
#pragma once

#if defined(_WIN32)
#error "platform/dialog.h belongs to the POSIX platform layer; Windows has its own dialog manager"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/win32.h"

namespace platform {
namespace ui {

class Dialog;

enum class ControlKind {
  Label,  // static text
  Line,   // static frame or etched line
  Edit,
  PushButton,  // also the default push button
  RadioButton,
  CheckBox,
  GroupBox,
  ComboBox,  // drop-down list
  Progress,
  Other,  // a class the host does not know: shown as a frame, takes no input
};

class Control {
 public:
  Control(Dialog* dialog, const DialogItem& item);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Dialog* dialog;
  HWND handle;  // what GetDlgItem gives
  int id;
  ControlKind kind;
  std::string className;
  uint32_t style;
  int x, y, cx, cy;  // dialog units

  std::string text;  // Windows-1251
  bool enabled;
  bool visible;
  int check = BST_UNCHECKED;                        // buttons
  std::vector<std::string> items;                   // combo box
  int selection = -1;                               // combo box: CB_ERR when nothing is selected
  bool dropped = false;                             // combo box: the list is open (front ends)
  bool selectAll = false;                           // edit box: the text is selected, so typing replaces it
  int rangeLow = 0, rangeHigh = 100, position = 0;  // progress bar

  bool TabStop() const { return (style & WS_TABSTOP) != 0; }
  bool GroupStart() const { return (style & WS_GROUP) != 0; }
  bool Password() const { return kind == ControlKind::Edit && (style & ES_PASSWORD) != 0; }
  bool AutoScroll() const { return (style & ES_AUTOHSCROLL) != 0; }
  bool DefaultButton() const { return kind == ControlKind::PushButton && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON; }
  bool AutoRadio() const { return kind == ControlKind::RadioButton && (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON; }
  // Takes the focus and input: not a label, a line, a group box or a
  // progress bar.
  bool TakesInput() const;
  // The characters an edit box shows at once: its width, less its border
  // and margins, at the average character width of four dialog units. An
  // edit box without automatic horizontal scrolling takes no more by typing.
  int EditCapacity() const;
  // What a person sees of the text: a password box shows one mask
  // character per character typed.
  std::string ShownText() const;

  // A button's check; a radio button also becomes a tab stop when checked
  // and stops being one when not, as the system's buttons do.
  void SetCheck(int state);
  // The control's own answer to a message (SendMessageA).
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
};

// What a front end is told of a change made while a handler runs (the
// progress of a purge, a button disabled): enough to redraw.
class Dialog {
 public:
  Dialog(const DialogTemplate& layout, DLGPROC procedure, HWND owner);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  HWND handle;  // what the procedure gets
  HWND owner;
  DLGPROC procedure;
  std::string caption;
  uint32_t style, exStyle;
  int cx, cy;                                      // dialog units
  std::vector<std::unique_ptr<Control>> controls;  // in template order
  Control* focus = nullptr;
  HICON smallIcon = nullptr, bigIcon = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  // Message boxes open over it: while there is one, the dialog takes no input.
  int boxesOver = 0;

  Control* Find(int id) const;

  // ---- Whether a person's action would be taken now --------------------------
  bool CanClick(const Control& control) const;
  bool CanSetText(const Control& control) const;
  bool CanSelect(const Control& control, int index) const;

  // ---- What a person does; false when Windows would not take it -----------
  // A mouse click on a control: refused on a disabled or hidden control, or
  // while a box is open over the dialog. Focuses it, checks an automatic
  // radio button (unchecking the others of its group), toggles an automatic
  // check box, and sends WM_COMMAND with BN_CLICKED.
  bool Click(Control& control);
  // One Windows-1251 character typed into the focused edit box; refused when
  // it is not an edit box, or its width is full and it does not scroll.
  bool Type(char character);
  // Backspace in the focused edit box.
  bool Erase();
  // The text set by automation (WM_SETTEXT); refused on a disabled control.
  // Sends EN_UPDATE and EN_CHANGE for an edit box, as Windows does.
  bool SetText(Control& control, const std::string& text);
  // An entry chosen in a combo box's list: sends CBN_SELCHANGE.
  bool Select(Control& control, int index);
  // Enter: the focused push button, else the default push button, else
  // IDOK. Escape: IDCANCEL.
  void Enter();
  // The push button Enter presses now (the default one even while it is
  // disabled, when Enter presses nothing); none while a list is open or
  // where Enter sends IDOK.
  Control* EnterButton() const;
  void Escape();
  // The close box: IDCANCEL, unless the dialog has no close box or its
  // Cancel button is disabled. False when nothing was sent.
  bool Close();
  // Tab and Shift+Tab: the next enabled, visible tab stop in template order.
  void Tab(bool backwards);
  // An arrow key: inside a radio group it moves to the next button of the
  // group and checks it (an automatic one sends BN_CLICKED); in a combo box
  // it changes the selection by `step` entries (Home, End and the page keys
  // take more than one), staying within the list, and sends CBN_SELCHANGE.
  bool Arrow(int step);
  // Space: presses the focused button, types a blank in an edit box, opens
  // a closed list.
  bool Space();
  // Moves the focus, with the notifications Windows sends (EN_SETFOCUS,
  // EN_KILLFOCUS, CBN_SETFOCUS, CBN_KILLFOCUS). Null removes it.
  void SetFocus(Control* control);
  // Hands a message to the procedure (0 without one). While it runs the
  // program is busy: the signals that end it are held (posix/ui/signals.h).
  INT_PTR Call(UINT message, WPARAM wParam, LPARAM lParam);
  // Sends WM_COMMAND for a control's notification to the procedure.
  void Notify(Control& control, int code);
  // Sends IDCANCEL as its button would, whether or not there is one.
  void SendCancel();
  // Whether input reaches the dialog now.
  bool TakesInput() const { return !ended && boxesOver == 0; }

  // The enabled, visible tab stops in template order.
  std::vector<Control*> TabStops() const;
  // Where the focus goes at the start when WM_INITDIALOG returns true.
  Control* FirstFocus() const;
};

// The dialog a handle names, or null.
Dialog* DialogFromHandle(HWND window);
// The dialogs open now, the first one opened first.
std::vector<Dialog*> OpenDialogs();
// The caption of the window a handle names (a dialog, or a control's
// dialog); empty when it names none.
std::string CaptionOf(HWND window);

// Called by the host after every change a message makes to a control, so a
// front end may redraw while a long handler runs.
void DialogChanged(Dialog& dialog);

}  // namespace ui
}  // namespace platform

// What the full-screen terminal front end draws and where: dialogs laid out
// from their templates, message boxes over them, the open list of a
// drop-down box. The input side (terminal.cpp) asks it where things are on
// the screen and has it drawn anew; only the drawing side touches curses'
// attributes and colours.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"

namespace platform {
namespace ui {
namespace screen {

// Colours where the terminal has them; called once curses is up.
void SetUpColours();

struct Box {
  std::string caption, text;
  UINT type = 0;
  std::vector<int> buttons;
  size_t focus = 0;  // the first button has the focus, as on Windows
  // Whether it takes an answer yet: its buttons look disabled until the
  // keyboard has been quiet for a moment after it came up.
  bool ready = true;
  // Where it was last drawn.
  int top = 0, left = 0, rows = 0, cols = 0;
  int buttonRow = 0;
  std::vector<int> buttonCol;
  std::vector<int> buttonWidth;
};

// Rows of the screen, first to last, that a box should leave in sight;
// some only where there is room for that too.
struct Rows {
  int first = 0, last = -1;
  bool ifRoom = false;
};

// A box's size and the places of its parts for the screen as it is now:
// centred, or, where that would hide one of the rows to keep in sight,
// under them or over them where it fits there.
void LayOutBox(Box& box, std::vector<std::string>& lines, const std::vector<Rows>& keep = {});
// The index of the box's button at a cell, or -1.
int BoxButtonAt(const Box& box, int row, int col);
bool HasButton(const Box& box, int answer);

struct Placed {
  int top = 0, left = 0, rows = 0, cols = 0;  // the frame
  int clientTop() const { return top + 1; }
  int clientLeft() const { return left + 1; }
};

// Centred on the screen, as DS_CENTER places it.
Placed PlaceDialog(const Dialog& dialog);

// The open list of a drop-down combo box: its entries under the field (or
// over it, where the screen ends below), framed, the selection marked.
struct OpenList {
  const Control* control = nullptr;
  int top = 0, left = 0, cols = 0;  // the first entry's row
  int first = 0, shown = 0;         // the entries shown
  bool below = true;                // under the field, its lower edge framed
};

OpenList PlaceList(const Control& control, const Placed& placed);

// A key and what it does, for the line of keys at the foot of the screen.
struct KeyHint {
  std::string key, action;  // Windows-1251
};

// Everything on the screen.
struct Picture {
  std::vector<Dialog*> dialogs;  // the dialogs whose modal loops run, in order
  std::vector<Box*> boxes;       // the boxes over them, the last on top
  // Buttons that take no press yet (drawn as disabled ones are).
  std::vector<const Control*> waiting;
  // A line outside the dialogs' frames: what a purge will delete, deletes,
  // has deleted (Windows-1251; empty for none).
  std::string status;
  // The keys that act now, on the last row where it is free.
  std::vector<KeyHint> keys;
  // The front end's own box of keys (F1), over everything; null when shut.
  Box* help = nullptr;
};

// The whole screen anew. False, with a notice drawn instead (and the
// status under it), when the terminal is too small for any dialog or box.
bool Draw(const Picture& picture);

}  // namespace screen
}  // namespace ui
}  // namespace platform

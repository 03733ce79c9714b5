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
  // Where it was last drawn.
  int top = 0, left = 0, rows = 0, cols = 0;
  int buttonRow = 0;
  std::vector<int> buttonCol;
  std::vector<int> buttonWidth;
};

// A box's size and the places of its parts for the screen as it is now.
void LayOutBox(Box& box, std::vector<std::string>& lines);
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

// The whole screen anew: the dialogs whose modal loops run, in order, and the
// boxes over them, the last on top. False, with a notice drawn instead, when
// the terminal is too small for any of them.
bool Draw(const std::vector<Dialog*>& dialogs, const std::vector<Box*>& boxes);

}  // namespace screen
}  // namespace ui
}  // namespace platform

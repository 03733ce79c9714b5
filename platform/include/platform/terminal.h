// The full-screen terminal front end (ncurses): each dialog drawn from its
// template, one character cell for 4 x 8 dialog units, and driven with the
// Windows dialog keyboard; message boxes over it.
#pragma once

#include <string>
#include <vector>

#include "platform/frontend.h"

namespace platform {
namespace ui {

class Control;
class Dialog;

// The terminal front end when standard input and output are both a
// terminal that ncurses can drive; null otherwise (the line form serves).
FrontEnd* TerminalFrontEnd();

// ---- Where a template puts things on the screen ------------------------------
// A dialog unit is a quarter of a character's width and an eighth of its
// height, so one cell is 4 x 8 units. Edges are rounded to the nearest cell
// boundary, each edge on its own: rounding is monotonic, so controls that do
// not overlap in the template do not overlap on the screen either, and a
// control keeps the room the template gives it. A control that shows one
// line of text (a button, an edit box, a radio button, the field of a
// drop-down list, a progress bar, a dividing line) stands on the one row
// that holds its vertical middle; a static text fills the rows its rounded
// edges enclose.

struct Cells {
  int row = 0, col = 0;    // the top left cell, in the dialog's client area
  int rows = 0, cols = 0;  // extent; at least one each
};

// The cell boundary nearest to a horizontal / vertical position in units.
int ColumnOf(int units);
int RowOf(int units);
// The client area of a dialog (inside its frame).
Cells ClientCells(const Dialog& dialog);
// Where a control is drawn, relative to its dialog's client area.
Cells ControlCells(const Control& control);
// The rows the list of a drop-down combo box may take when it is open.
int DroppedRows(const Control& control);

// Text broken into lines of at most `width` cells (one Windows-1251 byte is
// one cell), at blanks where it can, inside a word where one word is longer
// than a line; line ends in the text ("\r\n" or "\n") are kept.
std::vector<std::string> WrapText(const std::string& text, int width);

}  // namespace ui
}  // namespace platform

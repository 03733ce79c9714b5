// Where the terminal front end draws a template's controls: dialog units to
// character cells. See platform/terminal.h.

#include <algorithm>

#include "platform/dialog.h"
#include "platform/terminal.h"

namespace platform {
namespace ui {

namespace {

const int kUnitsPerColumn = 4;
const int kUnitsPerRow = 8;
// The field of a closed drop-down list, at the templates' 8-point font; the
// template's height is that of the field and its open list together.
const int kComboFieldUnits = 12;

// The row that holds a one-line control's vertical middle.
int MiddleRow(int y, int height) { return (y + height / 2) / kUnitsPerRow; }

}  // namespace

int ColumnOf(int units) { return (units + kUnitsPerColumn / 2) / kUnitsPerColumn; }

int RowOf(int units) { return (units + kUnitsPerRow / 2) / kUnitsPerRow; }

Cells ClientCells(const Dialog& dialog) {
  Cells cells;
  cells.rows = std::max(1, RowOf(dialog.cy));
  cells.cols = std::max(1, ColumnOf(dialog.cx));
  return cells;
}

Cells ControlCells(const Control& control) {
  Cells cells;
  cells.col = ColumnOf(control.x);
  cells.cols = std::max(1, ColumnOf(control.x + control.cx) - cells.col);
  switch (control.kind) {
    case ControlKind::Label:
    case ControlKind::GroupBox:
    case ControlKind::Other:
      cells.row = RowOf(control.y);
      cells.rows = std::max(1, RowOf(control.y + control.cy) - cells.row);
      break;
    case ControlKind::Line:
      if (control.cy > 2 * control.cx) {
        // A vertical line: one column through the rows it spans.
        cells.row = RowOf(control.y);
        cells.rows = std::max(1, RowOf(control.y + control.cy) - cells.row);
        cells.col = (control.x + control.cx / 2) / kUnitsPerColumn;
        cells.cols = 1;
      } else {
        cells.row = MiddleRow(control.y, control.cy);
        cells.rows = 1;
      }
      break;
    case ControlKind::ComboBox:
      cells.row = MiddleRow(control.y, std::min(control.cy, kComboFieldUnits));
      cells.rows = 1;
      break;
    default:
      cells.row = MiddleRow(control.y, control.cy);
      cells.rows = 1;
      break;
  }
  return cells;
}

int DroppedRows(const Control& control) { return std::max(1, (control.cy - kComboFieldUnits) / kUnitsPerRow); }

std::vector<std::string> WrapText(const std::string& text, int width) {
  std::vector<std::string> lines;
  width = std::max(1, width);
  size_t at = 0;
  do {
    size_t end = text.find('\n', at);
    std::string paragraph = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    at = end == std::string::npos ? text.size() + 1 : end + 1;

    const size_t limit = static_cast<size_t>(width);
    size_t start = 0;
    if (paragraph.empty()) lines.push_back(std::string());
    while (start < paragraph.size()) {
      if (paragraph.size() - start <= limit) {
        lines.push_back(paragraph.substr(start));
        break;
      }
      // The last blank that lets the line end within the width; a word
      // longer than the line is cut at the width.
      size_t cut = paragraph.rfind(' ', start + limit);
      size_t next;
      if (cut == std::string::npos || cut <= start) {
        cut = start + limit;
        next = cut;
      } else {
        next = cut + 1;
      }
      std::string line = paragraph.substr(start, cut - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      // Blanks where a line breaks are not carried to the next one.
      while (next < paragraph.size() && paragraph[next] == ' ') ++next;
      start = next;
    }
  } while (at <= text.size());
  return lines;
}

}  // namespace ui
}  // namespace platform

// Where the terminal front end puts the program's dialogs: every template
// of the program, read from the resources as the dialog host reads it, laid
// out in character cells. Narrow literals are Windows-1251.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "platform/dialog_template.h"
#include "platform/terminal.h"
#include "platform/win32.h"

namespace {

using platform::ui::Cells;
using platform::ui::ClientCells;
using platform::ui::Control;
using platform::ui::ControlCells;
using platform::ui::ControlKind;
using platform::ui::Dialog;
using platform::ui::WrapText;

// A dialog of the program's resources, as DialogBoxParamA builds it.
struct Loaded {
  platform::DialogTemplate layout;
  std::unique_ptr<Dialog> dialog;
};

Loaded Load(const char* name) {
  Loaded loaded;
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, name, RT_DIALOG);
  EXPECT_NE(found, nullptr) << name;
  if (found == nullptr) return loaded;
  const void* bytes = LockResource(LoadResource(module, found));
  std::string error;
  EXPECT_TRUE(platform::ParseDialogTemplate(bytes, SizeofResource(module, found), &loaded.layout, &error)) << error;
  loaded.dialog = std::make_unique<Dialog>(loaded.layout, nullptr, nullptr);
  return loaded;
}

const char* const kTemplates[] = {"EraseDBDialog", "GetPasswordDialog"};

TEST(TerminalLayout, CellEdgesRoundToTheNearest) {
  const std::pair<int, int> columns[] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 1}, {6, 2}, {249, 62}, {100, 25}};
  for (auto& c : columns) EXPECT_EQ(platform::ui::ColumnOf(c.first), c.second) << c.first;
  const std::pair<int, int> rows[] = {{0, 0}, {3, 0}, {4, 1}, {11, 1}, {12, 2}, {136, 17}, {41, 5}};
  for (auto& r : rows) EXPECT_EQ(platform::ui::RowOf(r.first), r.second) << r.first;
}

TEST(TerminalLayout, TheProgramsDialogsInCells) {
  Loaded erase = Load("EraseDBDialog");
  Loaded password = Load("GetPasswordDialog");
  ASSERT_TRUE(erase.dialog && password.dialog);
  Cells client = ClientCells(*erase.dialog);
  EXPECT_EQ(client.cols, 62);
  EXPECT_EQ(client.rows, 17);
  client = ClientCells(*password.dialog);
  EXPECT_EQ(client.cols, 25);
  EXPECT_EQ(client.rows, 5);

  // The dividing line (y = 96) and the progress bar under it (y = 102) are
  // six units apart: they land on rows of their own, in their order.
  Cells divider = ControlCells(*erase.dialog->Find(104));
  Cells progress = ControlCells(*erase.dialog->Find(105));
  EXPECT_EQ(divider.row, 12);
  EXPECT_EQ(progress.row, 13);
  EXPECT_EQ(divider.rows, 1);
  EXPECT_EQ(progress.cols, divider.cols);

  // Controls side by side in the template stand on one row: the second
  // radio button and the list; the word's box and its button.
  EXPECT_EQ(ControlCells(*erase.dialog->Find(107)).row, ControlCells(*erase.dialog->Find(108)).row);
  EXPECT_EQ(ControlCells(*erase.dialog->Find(102)).row, ControlCells(*erase.dialog->Find(103)).row);
  // The word's box shows exactly the characters it takes, between its
  // brackets.
  const Control& word = *erase.dialog->Find(102);
  EXPECT_EQ(ControlCells(word).cols - 2, word.EditCapacity());
  const Control& typed = *password.dialog->Find(101);
  EXPECT_EQ(ControlCells(typed).cols - 2, typed.EditCapacity());
}

TEST(TerminalLayout, NoTwoControlsShareACellAndEachFitsItsRoom) {
  for (const char* name : kTemplates) {
    Loaded loaded = Load(name);
    ASSERT_TRUE(loaded.dialog);
    const Cells client = ClientCells(*loaded.dialog);
    std::map<std::pair<int, int>, int> owner;  // cell -> template index
    for (size_t i = 0; i < loaded.dialog->controls.size(); ++i) {
      const Control& control = *loaded.dialog->controls[i];
      const Cells cells = ControlCells(control);
      SCOPED_TRACE(std::string(name) + " control " + std::to_string(control.id) + " (item " + std::to_string(i) + ")");
      EXPECT_GE(cells.row, 0);
      EXPECT_GE(cells.col, 0);
      EXPECT_LE(cells.row + cells.rows, client.rows);
      EXPECT_LE(cells.col + cells.cols, client.cols);
      for (int r = cells.row; r < cells.row + cells.rows; ++r) {
        for (int c = cells.col; c < cells.col + cells.cols; ++c) {
          auto placed = owner.emplace(std::make_pair(r, c), static_cast<int>(i));
          EXPECT_TRUE(placed.second) << "cell " << r << "," << c << " is also item " << placed.first->second;
        }
      }
      // What the control shows fits: a static text's lines in its rows, a
      // button's label between its brackets, a radio button's label after
      // its mark.
      switch (control.kind) {
        case ControlKind::Label:
          EXPECT_LE(static_cast<int>(WrapText(control.text, cells.cols).size()), cells.rows) << control.text;
          break;
        case ControlKind::PushButton:
          EXPECT_LE(static_cast<int>(control.text.size()) + 2, cells.cols) << control.text;
          break;
        case ControlKind::RadioButton:
          EXPECT_LE(static_cast<int>(control.text.size()) + 4, cells.cols) << control.text;
          break;
        default: break;
      }
    }
  }
}

TEST(TerminalLayout, TheLabelOfTheChannelCountHoldsTheWidestRange) {
  // The widest text the program sets there: 32 channels at most, "1-32".
  Loaded erase = Load("EraseDBDialog");
  ASSERT_TRUE(erase.dialog);
  const Control& count = *erase.dialog->Find(101);
  EXPECT_GE(ControlCells(count).cols, static_cast<int>(std::string("1-32").size()));
  EXPECT_GE(ControlCells(count).rows, 1);
}

TEST(TerminalLayout, TextWrapsAtBlanksAndInsideTooLongAWord) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 5, {""}},
      {"abc", 5, {"abc"}},
      {"abcde", 5, {"abcde"}},                         // exactly the width
      {"ab cd ef", 5, {"ab cd", "ef"}},                // the blank at the width ends the line
      {"ab   cd", 3, {"ab", "cd"}},                    // blanks at a break go
      {"abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},  // a word longer than a line is cut
      {" да", 5, {" да"}},                             // a leading blank stays
      {"one\r\ntwo\nthree", 10, {"one", "two", "three"}},
      {"a\n\nb", 4, {"a", "", "b"}},
      {"Для подтверждения операции удаления наберите слово \"да\":",
       28,
       {"Для подтверждения операции", "удаления наберите слово", "\"да\":"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.text << " in " << c.width;
}

}  // namespace

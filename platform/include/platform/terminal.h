// The full-screen terminal front end (ncurses): each dialog drawn from its
// template, one character cell for 4 x 8 dialog units, and driven with the
// Windows dialog keyboard; message boxes over it.
#pragma once

#include "platform/frontend.h"

namespace platform {
namespace ui {

// The terminal front end when standard input and output are both a
// terminal that ncurses can drive; null otherwise (the line form serves).
FrontEnd* TerminalFrontEnd();

}  // namespace ui
}  // namespace platform

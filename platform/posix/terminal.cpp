#include "platform/terminal.h"

namespace platform {
namespace ui {

FrontEnd* TerminalFrontEnd() { return nullptr; }

}  // namespace ui
}  // namespace platform

#include "platform/arguments.h"

#include "platform/cp1251.h"

namespace platform {

bool ArgumentsFromUtf8(int argc, const std::function<bool(int, std::string*)>& utf8Of,
                       std::vector<std::string>* arguments, ArgumentProblem* problem) {
  arguments->clear();
  for (int i = 1; i < argc; ++i) {
    std::string utf8, text;
    uint32_t missing = 0xFFFD;
    if (!utf8Of || !utf8Of(i, &utf8) || !ui::Cp1251FromUtf8Exactly(utf8, &text, &missing)) {
      problem->index = i;
      problem->character = missing;
      return false;
    }
    arguments->push_back(text);
  }
  return true;
}

}  // namespace platform

/*
 * Copies a command line from left to right, putting values in place of the placeholders it can
 * name.
 */
#include "core/next_command.hpp"

namespace vmer::core::next {

std::string FillCommand(
    std::string_view command,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(command.size());
  std::size_t i = 0;
  while (i < command.size()) {
    if (command[i] == '<') {
      std::size_t close = command.find('>', i + 1);
      if (close != std::string_view::npos) {
        std::string_view name = command.substr(i + 1, close - i - 1);
        const std::pair<std::string_view, std::string_view>* found = nullptr;
        // A name listed twice takes its last value.
        for (const auto& v : values) {
          if (v.first == name) found = &v;
        }
        if (found != nullptr) {
          out += found->second;
          i = close + 1;
          continue;
        }
      }
    }
    // A '<' without a closing '>' or with an unknown name is copied like other text.
    out += command[i++];
  }
  return out;
}

}  // namespace vmer::core::next

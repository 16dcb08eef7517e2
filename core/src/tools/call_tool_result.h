// What a tool body answers: exactly one text item and the error flag.
#pragma once

#include <string>

namespace sarvel {

struct CallToolResult {
  std::string text;
  bool is_error = false;

  static CallToolResult success(std::string text) { return {std::move(text), false}; }
  static CallToolResult failure(std::string text) { return {std::move(text), true}; }
};

}  // namespace sarvel

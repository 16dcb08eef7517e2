#include "maintenance/documents.h"

#include <cstdio>
#include <string>

#include "install/embedded.h"

namespace sarvel {
namespace {

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Writes `markdown` to standard output. A failed write is not reported: the
// reader (Claude Code, a pager) may have gone away, and there is nobody left
// to tell.
void print_document(std::string_view markdown) {
  std::fwrite(markdown.data(), 1, markdown.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

Result<void> print_skill(std::string_view name) {
  for (const EmbeddedSkill& skill : embedded_content_table().skills) {
    if (skill.name == name) {
      print_document(skill.markdown);
      return {};
    }
  }
  return Error("unknown skill '" + std::string(name) + "' (available: " + joined(skill_names()) + ")");
}

Result<void> print_hook(std::string_view name) {
  for (const EmbeddedHook& hook : embedded_content_table().hooks) {
    if (hook.name == name) {
      print_document(hook.markdown);
      return {};
    }
  }
  return Error("unknown hook '" + std::string(name) + "' (available: " + joined(hook_names()) + ")");
}

}  // namespace sarvel

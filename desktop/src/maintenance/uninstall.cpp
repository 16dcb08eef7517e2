#include "maintenance/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "config/config.h"
#include "files/atomic_write.h"
#include "files/read_file.h"
#include "install/embedded.h"
#include "install/install.h"
#include "install/json_document.h"
#include "os_error.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;

// Whether `path` exists, symbolic links followed. A path whose status cannot
// be read (a dangling link, a directory we may not search) counts as absent.
bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string display(const fs::path& path) { return utf8::decode_lossy(path.native()); }

// Removes the directory `path` with everything below it. A symbolic link is
// removed as a link and its target left alone; anything else that is not a
// directory fails with "Not a directory".
Result<void> remove_dir_all(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return os_error(errno);
  if (S_ISLNK(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
  }
  if (!S_ISDIR(info.st_mode)) return os_error(ENOTDIR);
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return os_error(error);
  return {};
}

Result<void> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

}  // namespace

Result<void> remove_own_hooks(const fs::path& settings_path) {
  if (!path_exists(settings_path)) return {};
  auto text = read_file_text(settings_path);
  if (!text) return text.error();
  auto document = parse_json_document(*text);
  // A document we cannot read as JSON is the user's to fix; leave it alone.
  if (!document) return {};

  nlohmann::json& root = *document;
  if (!root.is_object()) return {};
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return {};
  auto pre_tool_use = hooks->find("PreToolUse");
  if (pre_tool_use == hooks->end() || !pre_tool_use->is_array()) return {};

  nlohmann::json kept = nlohmann::json::array();
  for (const auto& entry : *pre_tool_use) {
    if (!is_own_hook_entry(entry)) kept.push_back(entry);
  }
  if (kept.size() == pre_tool_use->size()) return {};
  *pre_tool_use = std::move(kept);
  return write_file_atomically(settings_path, write_pretty_json(root));
}

Result<void> run_uninstall(const fs::path& claude_dir, const fs::path& config_dir,
                           std::ostream& out) {
  const EmbeddedContent& content = embedded_content_table();
  for (const EmbeddedSkill& skill : content.skills) {
    const fs::path path = claude_dir / "skills" / skill.name;
    if (!path_exists(path)) continue;
    if (auto removed = remove_dir_all(path); !removed) return removed;
    out << "removed " << display(path) << "\n";
  }

  const fs::path agent = claude_dir / "agents" / content.agent.file_name;
  if (path_exists(agent)) {
    if (auto removed = remove_file(agent); !removed) return removed;
    out << "removed " << display(agent) << "\n";
  }

  const fs::path settings = claude_dir / "settings.json";
  if (auto cleaned = remove_own_hooks(settings); !cleaned) return cleaned;
  out << "removed hooks from " << display(settings) << "\n";

  if (path_exists(config_dir)) {
    if (auto removed = remove_dir_all(config_dir); !removed) return removed;
    out << "removed " << display(config_dir) << "\n";
  }

  out << "Uninstalled. Remove the server from your Claude MCP config to finish.\n";
  out.flush();
  return {};
}

Result<void> run_uninstall() {
  Result<void> result = run_uninstall(claude_dir(), config_dir(), std::cout);
  std::cout.flush();
  return result;
}

}  // namespace sarvel

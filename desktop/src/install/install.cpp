/*
 * Installs the embedded documents: each skill gets its own directory holding SKILL.md, the agent
 * goes under agents, the hook entries are merged into settings.json, and `.installed` is written
 * last with the version. Every write goes through write_file_atomically, and any failing step ends
 * the run, so the marker appears only after all other files succeeded. with_own_hooks edits the
 * settings JSON in memory and register_hooks writes it back whole. auto_install_if_needed compares
 * the marker with kVersion to skip the work; print_install_status only reads and tests for
 * existence.
 */
#include "install/install.h"

#include <cerrno>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "config/config.h"
#include "config/settings.h"
#include "files/atomic_write.h"
#include "files/make_directories.h"
#include "files/read_file.h"
#include "log/log.h"
#include "os_error.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMarkerFile = ".installed";
constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kHookEvent = "PreToolUse";

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The installed version from `.installed`, trimmed; none when the marker is
// missing, unreadable or not UTF-8.
std::optional<std::string> read_marker(const fs::path& config_directory) {
  auto text = read_file_text(config_directory / kMarkerFile);
  if (!text) return std::nullopt;
  return std::string(utf8::trim(*text));
}

Result<void> register_hooks(const fs::path& claude_directory, std::string_view executable) {
  if (auto created = make_directories(claude_directory); !created) return created;
  const fs::path settings_path = claude_directory / kSettingsFile;

  // A missing settings file counts as an empty object, so a fresh install creates one; an existing
  // file that cannot be read or is not UTF-8 stops the run instead of being overwritten.
  std::string text = "{}";
  if (path_exists(settings_path)) {
    auto read = read_file_text(settings_path);
    if (!read) return read.error();
    text = std::move(*read);
  }
  auto document = with_own_hooks(text, settings_path, executable);
  if (!document) return document.error();
  // Reached only after a successful merge, so a malformed settings file is never rewritten.
  return write_file_atomically(settings_path, write_pretty_json(*document));
}

}  // namespace

// Adds the program's hook entries to the settings document in `text`,
// replacing its earlier entries with the same matchers. Fails without
// touching anything when the document is not JSON or has the wrong shape.
Result<json> with_own_hooks(std::string_view text, const fs::path& settings_path,
                            std::string_view executable) {
  auto parsed = parse_json_document(text);
  if (!parsed) {
    return parsed.error().context(settings_path.string() + " is not valid JSON — fix it, then re-run init");
  }
  json document = std::move(*parsed);
  if (!document.is_object()) return fail(Error(settings_path.string() + " is not a JSON object"));

  auto hooks = document.find("hooks");
  // A missing hooks key is created as an empty object; emplace returns an iterator to it, so both
  // paths continue with the same handle.
  if (hooks == document.end()) hooks = document.emplace("hooks", json::object()).first;
  if (!hooks->is_object()) return fail(Error("settings 'hooks' is not an object"));

  for (const EmbeddedHook& hook : embedded_content_table().hooks) {
    // The event is looked up again on each pass, so the second hook sees the array that the first
    // one rebuilt.
    auto event = hooks->find(kHookEvent);
    if (event == hooks->end()) event = hooks->emplace(kHookEvent, json::array()).first;
    if (!event->is_array()) return fail(Error("settings hook event is not an array"));

    json kept = json::array();
    // Elements are moved into a fresh array, dropping only objects whose matcher equals this
    // hook's and whose command looks like the program's own; other entries with the same matcher
    // survive. E.g. an old entry with the search matcher whose command names the program followed
    // by " hook search-craft" is dropped, so running the installer twice still leaves one entry of
    // its own per matcher.
    for (json& element : *event) {
      const bool replaced = element.is_object() && element.contains("matcher") &&
                            element["matcher"].is_string() &&
                            element["matcher"].get_ref<const std::string&>() == hook.matcher &&
                            is_own_hook_entry(element);
      if (!replaced) kept.push_back(std::move(element));
    }
    // Appending after the kept elements puts the program's entry last in the event array.
    kept.push_back(to_json(hook_entry(hook, executable)));
    *event = std::move(kept);
  }
  return document;
}

json to_json(const HookCommand& command) {
  return json{{"command", command.command}, {"type", command.type}};
}

json to_json(const HookEntry& entry) {
  json hooks = json::array();
  for (const HookCommand& command : entry.hooks) hooks.push_back(to_json(command));
  return json{{"hooks", std::move(hooks)}, {"matcher", entry.matcher}};
}

HookEntry hook_entry(const EmbeddedHook& hook, std::string_view executable) {
  // The executable is wrapped in double quotes and followed by " hook NAME"; e.g. /opt/x/bin/tool
  // with search-craft gives "/opt/x/bin/tool" hook search-craft, the " hook " text that
  // is_own_hook_entry and print_install_status search for.
  std::string command = "\"";
  command += executable;
  command += "\" hook ";
  command += hook.name;
  return HookEntry{.hooks = {HookCommand{.command = std::move(command)}},
                   .matcher = std::string(hook.matcher)};
}

fs::path current_executable_path(std::error_code& error) {
  error.clear();
#ifdef __APPLE__
  // A first call with size zero only reports the size needed, so the second call gets a large
  // enough buffer; the result is then cut at its first zero byte.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    error = std::make_error_code(std::errc::no_buffer_space);
    return {};
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
#else
  // readlink neither terminates its result nor reports truncation, so a result that fills the
  // buffer is treated as possibly cut and the buffer doubles, 256, 512, 1024 and so on, until a
  // shorter result fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      error = std::error_code(errno, std::system_category());
      return {};
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
#endif
}

fs::path current_executable_path() {
  std::error_code ignored;
  return current_executable_path(ignored);
}

InstallTarget default_install_target() {
  return InstallTarget{.claude_dir = claude_dir(), .config_dir = config_dir(), .executable = std::nullopt};
}

Result<void> install_assets(const InstallTarget& target, bool quiet, std::ostream& out) {
  const EmbeddedContent& content = embedded_content_table();

  for (const EmbeddedSkill& skill : content.skills) {
    const fs::path directory = target.claude_dir / "skills" / skill.name;
    if (auto created = make_directories(directory); !created) {
      return created.error().context("creating " + directory.string());
    }
    const fs::path file = directory / "SKILL.md";
    if (auto written = write_file_atomically(file, skill.markdown); !written) return written;
    if (!quiet) out << "skill  → " << file.string() << "\n";
  }

  const fs::path agents = target.claude_dir / "agents";
  if (auto created = make_directories(agents); !created) return created;
  const fs::path agent_file = agents / content.agent.file_name;
  if (auto written = write_file_atomically(agent_file, content.agent.markdown); !written) return written;
  if (!quiet) out << "agent  → " << agent_file.string() << "\n";

  // An executable given in the target wins; otherwise the running binary's path is looked up and
  // decoded lossily so that it can go into JSON text.
  std::string executable;
  if (target.executable) {
    executable = *target.executable;
  } else {
    std::error_code error;
    const fs::path path = current_executable_path(error);
    if (error) return os_error(error).context("resolving own path for hook registration");
    executable = utf8::decode_lossy(path.native());
  }
  if (auto registered = register_hooks(target.claude_dir, executable); !registered) return registered;
  if (!quiet) out << "hooks  → " << (target.claude_dir / kSettingsFile).string() << "\n";

  // Written only after every other file succeeded, so a marker holding the current version means a
  // complete earlier run.
  if (auto created = make_directories(target.config_dir); !created) return created;
  if (auto written = write_file_atomically(target.config_dir / kMarkerFile, kVersion); !written) {
    return written;
  }

  if (!quiet) {
    out << "\nInstalled " << content.skills.size() << " skills, 1 agent(s), and " << content.hooks.size()
        << " hook(s).\n";
  }
  return {};
}

Result<void> install_assets(bool quiet) {
  auto result = install_assets(default_install_target(), quiet, std::cout);
  std::cout.flush();
  return result;
}

void auto_install_if_needed() {
  // A missing or unreadable marker gives nullopt, which never equals the version and so triggers a
  // full quiet install; any other version string does too.
  if (read_marker(config_dir()) == kVersion) return;
  if (auto installed = install_assets(/*quiet=*/true); !installed) {
    log_warn("sarvel_desktop::install",
             "skill auto-install failed (continuing): " + installed.error().message());
  }
}

bool is_own_hook_entry(const json& entry) {
  if (!entry.is_object()) return false;
  const auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  for (const json& hook : *hooks) {
    if (!hook.is_object()) continue;
    const auto command = hook.find("command");
    if (command == hook.end() || !command->is_string()) continue;
    const auto& text = command->get_ref<const std::string&>();
    // Both substrings must occur in the same command string, so a command that contains " hook "
    // but not the program name is not treated as the program's own.
    if (text.find("sarvel") != std::string::npos && text.find(" hook ") != std::string::npos) return true;
  }
  return false;
}

void print_install_status(std::ostream& out) {
  const fs::path claude_directory = claude_dir();
  const EmbeddedContent& content = embedded_content_table();
  const auto mark = [](bool present) { return present ? "+" : "-"; };

  if (auto marker = read_marker(config_dir())) {
    out << "installed: v" << *marker << " (binary v" << kVersion << ")\n";
  } else {
    out << "not installed — run `sarvel-desktop init` (or just start the server)\n";
  }
  for (const EmbeddedSkill& skill : content.skills) {
    const bool present = path_exists(claude_directory / "skills" / skill.name / "SKILL.md");
    out << "  [" << mark(present) << "] skill " << skill.name << "\n";
  }
  out << "  [" << mark(path_exists(claude_directory / "agents" / content.agent.file_name)) << "] agent "
      << content.agent.file_name << "\n";

  auto settings = read_file_text(claude_directory / kSettingsFile);
  // A missing or unreadable settings file becomes an empty view, so every hook is then listed as
  // missing.
  const std::string_view text = settings ? std::string_view(*settings) : std::string_view();
  for (const EmbeddedHook& hook : content.hooks) {
    // Presence is a plain substring search in the raw settings text, not a JSON check; e.g. " hook
    // search-craft" anywhere in the file marks that hook present.
    const bool present = text.find(" hook " + std::string(hook.name)) != std::string_view::npos;
    out << "  [" << mark(present) << "] hook  " << hook.name << " (" << kHookEvent << ": " << hook.matcher
        << ")\n";
  }
}

void print_install_status() {
  print_install_status(std::cout);
  std::cout.flush();
}

}  // namespace sarvel

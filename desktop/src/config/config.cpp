/*
 * Finds the home-based directories, resolves the API key and endpoint from the environment or
 * config.toml, and writes a key back as TOML. Each lookup reads the environment again, and the
 * file is read again on every call. parse_config_text accepts only UTF-8 and treats any parse
 * failure as "no key". toml_string picks the plainest TOML string form that reads back to the same
 * text.
 */
#include "config/config.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "config/settings.h"
#include "files/read_file.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The home directory of the real user id, or empty when the password
// database has none.
std::string password_database_home() {
  // sysconf returns -1 when it suggests no size, in which case a 1024-byte buffer is used instead.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small. It is doubled until it reaches 1 MiB; after that,
    // ERANGE falls through to the empty result.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A user id with no entry gives rc 0 with `found` null, which is also treated as no home
    // directory.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

// The variable's value when it is set, valid UTF-8 and not blank.
std::optional<std::string_view> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // A set but blank or non-UTF-8 value counts as unset. For example, SARVEL_API_KEY="  " falls
  // through to the file.
  if (!utf8::is_valid(text) || utf8::is_blank(text)) return std::nullopt;
  return text;
}

bool is_toml_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Only bytes below 0x20 and 0x7F are controls. Bytes of 0x80 and above, as in multi-byte UTF-8,
  // pass through unescaped.
  return byte < 0x20 || byte == 0x7F;
}

// True when every control character in `text` is one of `allowed`.
bool controls_only(std::string_view text, std::string_view allowed) {
  for (char c : text) {
    if (is_toml_control(c) && allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A multi-line string drops a line feed right after its opening delimiter,
// so a value that begins with one gets an extra line feed there.
std::string multi_line(std::string_view delimiter, std::string_view text) {
  std::string out(delimiter);
  // With the delimiter """, the value "\nabc" becomes """ followed by "\n\nabc" and """. The
  // parser drops the first line feed, which gives back "\nabc".
  if (!text.empty() && text.front() == '\n') out += '\n';
  out += text;
  out += delimiter;
  return out;
}

std::string escaped_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c != '\t' && is_toml_control(c)) {
          const auto byte = static_cast<unsigned char>(c);
          out += "\\u00";
          out += ascii::kUpperHexDigits[byte >> 4];
          out += ascii::kUpperHexDigits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_string(std::string_view text) {
  const auto lacks = [&](std::string_view needle) { return text.find(needle) == std::string_view::npos; };
  // The forms are tried from plainest to most escaped. "abc" becomes "\"abc\"". A key holding a
  // double quote but no apostrophe becomes a literal string. A key holding both quote kinds but no
  // backslash becomes a multi-line basic string. A key with a line feed can never use the two
  // single-line forms.
  if (lacks("\"") && lacks("\\") && controls_only(text, "\t")) return "\"" + std::string(text) + "\"";
  if (lacks("'") && controls_only(text, "\t")) return "'" + std::string(text) + "'";
  if (lacks("\\") && lacks("\"\"\"") && controls_only(text, "\t\n")) return multi_line("\"\"\"", text);
  if (lacks("'''") && controls_only(text, "\t\n")) return multi_line("'''", text);
  return escaped_basic_string(text);
}

}  // namespace

// An empty HOME is treated like an unset one.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (std::string home = password_database_home(); !home.empty()) return home;
  return ".";
}

fs::path config_dir() { return home_dir() / ".sarvel"; }

fs::path claude_dir() { return home_dir() / ".claude"; }

fs::path config_file_path() { return config_dir() / "config.toml"; }

ConfigFile parse_config_text(std::string_view text) {
  if (!utf8::is_valid(text)) return {};
  // The byte-order mark is removed only after the UTF-8 check has passed.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  try {
    const toml::table document = toml::parse(text);
    // get_as gives null both when the key is absent and when it is not a string, so both cases
    // return no key.
    if (const auto* key = document.get_as<std::string>("api_key")) return {key->get()};
  } catch (const std::exception&) {
    // Not a TOML document (or out of memory): no key, and nothing to say.
  }
  return {};
}

ConfigFile read_config_file() {
  auto text = read_file_bytes(config_file_path());
  if (!text) return {};
  return parse_config_text(*text);
}

std::optional<std::string> resolve_api_key() {
  // The environment key is trimmed, but the stored key is only checked for blankness and is
  // returned as stored.
  if (auto value = usable_env("SARVEL_API_KEY")) return std::string(utf8::trim(*value));
  ConfigFile file = read_config_file();
  if (file.api_key && !utf8::is_blank(*file.api_key)) return std::move(file.api_key);
  return std::nullopt;
}

std::string resolve_endpoint() {
  std::string endpoint(usable_env("SARVEL_URL").value_or(kDefaultEndpoint));
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

std::string mask_key(std::string_view key) {
  // Keys of 10 bytes or fewer show nothing of the key.
  if (key.size() <= 10) return "•••";
  const auto is_continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(key[i]) & 0xC0) == 0x80;
  };
  std::size_t head_end = 8;
  while (head_end > 0 && is_continuation(head_end)) --head_end;
  std::size_t tail_begin = key.size() - 4;
  while (tail_begin < key.size() && is_continuation(tail_begin)) ++tail_begin;
  std::string masked(key.substr(0, head_end));
  masked += "…";
  masked += key.substr(tail_begin);
  return masked;
}

std::string config_toml_text(std::string_view api_key) {
  // The result is one line, so the whole file holds only `api_key`.
  return "api_key = " + toml_string(api_key) + "\n";
}

}  // namespace sarvel

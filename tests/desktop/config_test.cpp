/*
 * Tests the configuration lookups: how config_dir and claude_dir come from HOME or the password
 * database, how the API key is chosen between the environment and the TOML file, how the endpoint
 * comes from the environment, how keys are masked for display, and how a key is written back as
 * TOML. ConfigTest gives each test a temporary home and unsets SARVEL_API_KEY and SARVEL_URL for
 * its duration, restoring them afterwards, so the caller's environment cannot leak into results.
 * Config files are written as raw bytes so malformed and non-UTF-8 content can be tested.
 */
#include "config/config.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/settings.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) one environment variable for a scope.
class ScopedEnv {
 public:
  // Saves the current value before setting the new one, so the destructor can restore it,
  // including unsetting a variable that was absent.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  // Not copyable: a copy would restore the variable a second time when it is destroyed.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    // The final 1 passed to setenv overwrites an existing value.
    if (value) ::setenv(name_, value->c_str(), 1); else ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive the object; every caller shown passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Creates the parent directories first and writes in binary mode, so the bytes reach the file
// unchanged.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class ConfigTest : public ::testing::Test {
 protected:
  void write_config(const std::string& bytes) { write_bytes(home_.path() / ".sarvel" / "config.toml", bytes); }

  testing::TempHome home_;
  // These members are constructed after home_ and destroyed before it, so both variables stay
  // unset for the whole test and are restored at its end.
  ScopedEnv key_{"SARVEL_API_KEY", std::nullopt};
  ScopedEnv url_{"SARVEL_URL", std::nullopt};
};

TEST_F(ConfigTest, DirectoriesAreJoinedToHome) {
  EXPECT_EQ(config_dir(), home_.path() / ".sarvel");
  EXPECT_EQ(claude_dir(), home_.path() / ".claude");
  EXPECT_EQ(config_file_path(), home_.path() / ".sarvel" / "config.toml");
  EXPECT_FALSE(fs::exists(config_dir())) << "lookups must not create anything";
}

TEST_F(ConfigTest, EmptyOrMissingHomeFallsBackToPasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  // Skipped when the current user has no password entry with a home, since there would be nothing
  // to compare against.
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
    GTEST_SKIP() << "no password database entry with a home directory";
  }
  // Both an empty HOME and an unset HOME fall back to pw_dir.
  for (std::optional<std::string> home : {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
    ScopedEnv env("HOME", home);
    EXPECT_EQ(config_dir(), fs::path(entry->pw_dir) / ".sarvel");
    EXPECT_EQ(claude_dir(), fs::path(entry->pw_dir) / ".claude");
  }
}

TEST_F(ConfigTest, WithoutAnyHomeDirectoriesAreRelative) {
  // Root is needed to switch to a user id without a password entry; the switch happens in a forked
  // child so the test process keeps its own id.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a password entry";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user id that has no password database entry.
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    // A failed setuid exits with 2, distinct from a wrong result, which exits with 1.
    if (::setuid(uid) != 0) ::_exit(2);
    ::unsetenv("HOME");
    const bool ok = config_dir() == fs::path("./.sarvel") && claude_dir() == fs::path("./.claude");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The environment value is trimmed, non-ASCII spaces included, and a blank, empty or non-UTF-8
// value falls through to the file; the stored key is kept untrimmed but an empty or blank one
// counts as none. Only a top-level string counts, and a parse error anywhere, a duplicate key or
// invalid UTF-8 gives no key at all.
TEST_F(ConfigTest, ApiKeyComesFromEnvironmentThenFile) {
  const struct {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::optional<std::string> want;
  } cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"environment only", "srv_env", std::nullopt, "srv_env"},
      {"environment is trimmed", " \t srv_env\u00a0\n", std::nullopt, "srv_env"},
      {"environment wins over file", "srv_env", "api_key = \"srv_file\"\n", "srv_env"},
      {"blank environment consults file", " \t\u3000", "api_key = \"srv_file\"\n", "srv_file"},
      {"empty environment consults file", "", "api_key = \"srv_file\"\n", "srv_file"},
      {"non-UTF-8 environment counts as unset", "srv_\xff", "api_key = \"srv_file\"\n", "srv_file"},
      {"stored key keeps its spaces", std::nullopt, "api_key = \"  srv_file \"\n", "  srv_file "},
      {"stored empty key is no key", std::nullopt, "api_key = \"\"\n", std::nullopt},
      {"stored blank key is no key", std::nullopt, "api_key = \" \\t \"\n", std::nullopt},
      {"byte-order mark is ignored", std::nullopt, "\xEF\xBB\xBF" "api_key = \"srv_bom\"\n", "srv_bom"},
      {"literal string", std::nullopt, "api_key = 'srv_lit\\x'\n", "srv_lit\\x"},
      {"multi-line basic string", std::nullopt, "api_key = \"\"\"\nsrv_ml\"\"\"\n", "srv_ml"},
      {"multi-line literal string", std::nullopt, "api_key = '''srv_'ml'''\n", "srv_'ml"},
      {"escapes are decoded", std::nullopt, "api_key = \"srv_\\u00e9\\\"\"\n", "srv_\u00e9\""},
      {"other keys and tables are ignored", std::nullopt,
       "endpoint = 3\napi_key = \"srv_file\"\n[extra]\napi_key = 5\n", "srv_file"},
      {"number is no key", std::nullopt, "api_key = 12345\n", std::nullopt},
      {"boolean is no key", std::nullopt, "api_key = true\n", std::nullopt},
      {"date is no key", std::nullopt, "api_key = 1979-05-27\n", std::nullopt},
      {"array is no key", std::nullopt, "api_key = [\"srv_a\"]\n", std::nullopt},
      {"inline table is no key", std::nullopt, "api_key = { value = \"srv_a\" }\n", std::nullopt},
      {"key only inside a table", std::nullopt, "[sarvel]\napi_key = \"srv_file\"\n", std::nullopt},
      {"dotted key is a table", std::nullopt, "sarvel.api_key = \"srv_file\"\n", std::nullopt},
      {"syntax error elsewhere", std::nullopt, "api_key = \"srv_file\"\nbroken =\n", std::nullopt},
      {"key given twice", std::nullopt, "api_key = \"srv_a\"\napi_key = \"srv_b\"\n", std::nullopt},
      {"unterminated string", std::nullopt, "api_key = \"srv_file\n", std::nullopt},
      {"invalid UTF-8", std::nullopt, "api_key = \"srv_\xc3\x28\"\n", std::nullopt},
      {"empty file", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("SARVEL_API_KEY", c.env);
    std::error_code ignored;
    // Each case starts without a .sarvel directory, so a file exists only when the case supplies
    // one; the error_code overload keeps remove_all from throwing.
    fs::remove_all(home_.path() / ".sarvel", ignored);
    if (c.file) write_config(*c.file);
    EXPECT_EQ(resolve_api_key(), c.want);
  }
}

TEST_F(ConfigTest, ReaderReturnsStoredTextUnjudged) {
  write_config("api_key = \"  \"\n");
  // read_config_file returns the stored text as it is; only resolve_api_key treats a blank stored
  // key as none.
  EXPECT_EQ(read_config_file().api_key, "  ");
}

TEST_F(ConfigTest, UnreadableConfigGivesNoKey) {
  fs::create_directories(home_.path() / ".sarvel" / "config.toml");  // a directory in its place
  EXPECT_EQ(read_config_file().api_key, std::nullopt);
  EXPECT_EQ(resolve_api_key(), std::nullopt);
}

// Trailing slashes are stripped only from a value that is not blank and is valid UTF-8; a value
// ending in a space keeps its final slash, and '///' strips down to an empty string.
TEST_F(ConfigTest, EndpointFromEnvironmentOrDefault) {
  const struct {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, std::string(kDefaultEndpoint)},
      {"", std::string(kDefaultEndpoint)},
      {" \t\n", std::string(kDefaultEndpoint)},
      {"srv\xff", std::string(kDefaultEndpoint)},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {" http://127.0.0.1:8080/ ", " http://127.0.0.1:8080/ "},
      {"http://h/a/", "http://h/a"},
      {"///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    ScopedEnv env("SARVEL_URL", c.env);
    EXPECT_EQ(resolve_endpoint(), c.want);
  }
  // The default already has no trailing slash, matching the stripped form of custom endpoints.
  EXPECT_FALSE(kDefaultEndpoint.ends_with('/'));
  EXPECT_TRUE(kDefaultEndpoint.starts_with("https://"));
}

// Keys of 10 bytes or fewer show only the dots; longer keys show a head of up to 8 bytes and a
// tail of up to 4 bytes, each cut back to whole UTF-8 characters. For five euro signs (15 bytes, 3
// each) the head keeps 6 bytes and the tail 3.
TEST(MaskKeyTest, ShowsHeadAndTailOnCharacterBoundaries) {
  const struct {
    std::string key;
    std::string want;
  } cases[] = {
      {"", "•••"},
      {"short", "•••"},
      {"0123456789", "•••"},                     // 10 bytes
      {"ééééé", "•••"},                          // 10 bytes, 5 characters
      {"0123456789a", "01234567…789a"},          // 11 bytes: the 8th character in both parts
      {"srv_abcdefghijklmnop", "srv_abcd…mnop"},
      {"1234567é90ab", "1234567…90ab"},          // 8th/9th byte is é: head stops before it
      {"0123456789€ab", "01234567…ab"},          // tail cut inside €: tail starts after it
      {"€€€€€", "€€…€"},                         // 15 bytes: head 6, tail 3 bytes
      {"é12345678901€", "é123456…1€"},           // 2-byte lead, 3-byte last character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(mask_key(c.key), c.want);
  }
}

// The cases follow an order of preference: basic string if no escape is needed, then literal, then
// multi-line basic, then multi-line literal, and a fully escaped basic string only when none fits.
// A leading newline gets an extra one after the opening delimiter because TOML drops a newline
// right after it.
TEST(ConfigTomlTextTest, WritesFirstFormThatNeedsNoEscapes) {
  const struct {
    std::string key;
    std::string want;
  } cases[] = {
      {"srv_abc123", "api_key = \"srv_abc123\"\n"},
      {"with\ttab and ünïcode", "api_key = \"with\ttab and ünïcode\"\n"},
      {"", "api_key = \"\"\n"},
      {"has\"quote", "api_key = 'has\"quote'\n"},
      {"back\\slash", "api_key = 'back\\slash'\n"},
      {"it's \"both\"", "api_key = \"\"\"it's \"both\"\"\"\"\n"},  // quote before the delimiter
      {"line\nfeed's", "api_key = \"\"\"line\nfeed's\"\"\"\n"},
      {"\nleading", "api_key = \"\"\"\n\nleading\"\"\"\n"},
      {"it's a \\ \"x\"", "api_key = '''it's a \\ \"x\"'''\n"},
      {"'''\"\"\"\\", "api_key = \"'''\\\"\\\"\\\"\\\\\"\n"},
      {"cr\rhere", "api_key = \"cr\\rhere\"\n"},
      {"nul\x01" "del\x7f", "api_key = \"nul\\u0001del\\u007F\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string text = config_toml_text(c.key);
    EXPECT_EQ(text, c.want);
    // Each written text must parse back to exactly the original key.
    EXPECT_EQ(parse_config_text(text).api_key, c.key) << text;
  }
}

}  // namespace
}  // namespace sarvel

/*
 * Exercises install_assets and its helpers against the home that TempHome supplies. A fresh
 * install writes each skill's SKILL.md, the agent file, two PreToolUse hook entries in
 * settings.json and a .installed version marker. A rerun replaces earlier entries of its own and
 * keeps everything else in the user's settings. Each test builds paths through the InstallTest
 * fixture, whose ostringstream collects the report. Further tests pin the pretty JSON writer, the
 * messages and causes for unusable settings or blocked directories, the marker logic of
 * auto_install_if_needed, the status report, and that killing the installer mid-write never
 * damages settings.json.
 */
#include "install/install.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "desktop/run_unprivileged.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using nlohmann::json;

// Never run. It only ends up inside the hook command strings that the tests compare.
constexpr const char* kExe = "/opt/sarvel/bin/sarvel-desktop";

// Rebuilds the exact text the writer produces for one hook entry. Keys are sorted (hooks before
// matcher, command before type), the indent grows by two spaces per level, and the executable is
// wrapped in JSON-escaped quotes. Every line starts with indent, and there is no trailing newline,
// so callers add the separating ",\n".
std::string entry_text(const std::string& indent, const std::string& hook, const std::string& matcher,
                       const std::string& exe = kExe) {
  return indent + "{\n" +
         indent + "  \"hooks\": [\n" +
         indent + "    {\n" +
         indent + "      \"command\": \"\\\"" + exe + "\\\" hook " + hook + "\",\n" +
         indent + "      \"type\": \"command\"\n" +
         indent + "    }\n" +
         indent + "  ],\n" +
         indent + "  \"matcher\": \"" + matcher + "\"\n" +
         indent + "}";
}

// A PreToolUse element as a test writes it into settings.json.
json entry(const std::string& command, const std::string& matcher) {
  // Built as nlohmann::json, whose objects keep keys sorted, so comparing against what the
  // installer reads back does not depend on key order.
  return json{{"matcher", matcher}, {"hooks", json::array({json{{"type", "command"}, {"command", command}}})}};
}

class InstallTest : public ::testing::Test {
 protected:
  fs::path claude() const { return home_.path() / ".claude"; }
  fs::path data() const { return home_.path() / ".sarvel"; }
  fs::path settings() const { return claude() / "settings.json"; }

  // Tests that need an unusual executable path pass it here; everything else uses kExe.
  InstallTarget target(std::string exe = kExe) const {
    return InstallTarget{.claude_dir = claude(), .config_dir = data(), .executable = std::move(exe)};
  }
  // Quiet by default, so out_ stays empty unless a test asks for the report.
  Result<void> install(bool quiet = true) { return install_assets(target(), quiet, out_); }

  // The PreToolUse array of the current settings.json.
  json pre_tool_use() const { return json::parse(read_file(settings())).at("hooks").at("PreToolUse"); }

  // Also called after failed installs. There it shows that the skill and agent files were written
  // before settings.json was found unusable.
  void expect_skills_and_agent_written() const {
    for (const EmbeddedSkill& skill : embedded_content_table().skills) {
      EXPECT_EQ(read_file(claude() / "skills" / skill.name / "SKILL.md"), skill.markdown) << skill.name;
    }
    EXPECT_EQ(read_file(claude() / "agents" / "deep-research-agent.md"), embedded_content_table().agent.markdown);
  }

  testing::TempHome home_;
  std::ostringstream out_;
};

TEST_F(InstallTest, EmptyHomeGetsEverythingAndReportsIt) {
  ASSERT_TRUE(install(/*quiet=*/false));
  expect_skills_and_agent_written();
  // A settings file created from scratch holds only the hooks object and has no trailing newline.
  EXPECT_EQ(read_file(settings()),
            "{\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n" +
                entry_text("      ", "search-craft", "mcp__.*__google_search") + ",\n" +
                entry_text("      ", "research-scope", "mcp__.*__research_topic") + "\n" +
                "    ]\n"
                "  }\n"
                "}");
  // The marker holds the version alone, with no newline.
  EXPECT_EQ(read_file(data() / ".installed"), "1.1.1");

  const std::string c = claude().string();
  // One line per written file in table order, then a blank line and the totals.
  EXPECT_EQ(out_.str(), "skill  → " + c + "/skills/deep-research/SKILL.md\n" +
                            "skill  → " + c + "/skills/fact-check/SKILL.md\n" +
                            "skill  → " + c + "/skills/find-docs/SKILL.md\n" +
                            "skill  → " + c + "/skills/news-monitor/SKILL.md\n" +
                            "skill  → " + c + "/skills/competitive-analysis/SKILL.md\n" +
                            "skill  → " + c + "/skills/cite-sources/SKILL.md\n" +
                            "agent  → " + c + "/agents/deep-research-agent.md\n" +
                            "hooks  → " + c + "/settings.json\n" +
                            "\nInstalled 6 skills, 1 agent(s), and 2 hook(s).\n");
}

TEST_F(InstallTest, QuietInstallPrintsNothing) {
  ASSERT_TRUE(install(/*quiet=*/true));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(InstallTest, DefaultTargetUsesHomeAndRunningExecutable) {
  std::error_code error;
  // current_executable_path reports failure through the error_code, not by throwing.
  const fs::path exe = current_executable_path(error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));

  // The overload without a target installs into the same home the fixture reads from and quotes
  // the running executable in each command.
  ASSERT_TRUE(install_assets(/*quiet=*/true));
  const json hooks = pre_tool_use();
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0]["hooks"][0]["command"], "\"" + exe.string() + "\" hook search-craft");
  EXPECT_EQ(hooks[1]["hooks"][0]["command"], "\"" + exe.string() + "\" hook research-scope");
  EXPECT_EQ(read_file(config_dir() / ".installed"), "1.1.1");
}

// The path holds a double quote, a backslash and U+FFFD. The command wraps it in quotes without
// any shell escaping.
TEST_F(InstallTest, ExecutablePathIsQuotedVerbatimAndEscapedOnlyByJson) {
  ASSERT_TRUE(install_assets(target("/Users/a \"b\"\\sarvel\ufffd/x"), true, out_));
  // In the raw file, only JSON escaping applies: the inner quote becomes \" and the backslash
  // becomes \\.
  EXPECT_NE(read_file(settings()).find(R"("command": "\"/Users/a \"b\"\\sarvel)" "\ufffd" R"(/x\" hook search-craft")"),
            std::string::npos);
  // Once parsed, the command holds the path exactly as given.
  EXPECT_EQ(pre_tool_use()[0]["hooks"][0]["command"], "\"/Users/a \"b\"\\sarvel\ufffd/x\" hook search-craft");
}

// Of the six elements, only own_old is dropped: its command is recognised as the installer's own
// and its matcher equals an embedded hook's matcher. A foreign command with the same matcher, an
// own command with another matcher and the non-object elements keep their order, and the fresh
// entries are appended.
TEST_F(InstallTest, ExistingEntriesAreKeptOrReplaced) {
  const json foreign = entry("other-tool check", "Bash");
  const json foreign_same_matcher = entry("/usr/bin/other hook search-craft", "mcp__.*__google_search");
  const json own_other_matcher = entry("\"/old/sarvel-desktop\" hook search-craft", "mcp__.*__old_tool");
  const json own_old = entry("\"/old/sarvel-desktop\" hook search-craft", "mcp__.*__google_search");
  write_file(settings(), json{{"hooks", {{"PreToolUse", json::array({own_old, foreign, foreign_same_matcher,
                                                                own_other_matcher, 42, "text"})}}}}
                      .dump());

  ASSERT_TRUE(install());
  // The second run recognises the entries from the first run and replaces them with equal ones, so
  // the array stays at 5 kept + 2 new = 7.
  ASSERT_TRUE(install());  // a second run changes nothing further
  const json hooks = pre_tool_use();
  ASSERT_EQ(hooks.size(), 7u) << hooks.dump(2);
  EXPECT_EQ(hooks[0], foreign);
  EXPECT_EQ(hooks[1], foreign_same_matcher);
  EXPECT_EQ(hooks[2], own_other_matcher);
  EXPECT_EQ(hooks[3], 42);
  EXPECT_EQ(hooks[4], "text");
  // hook_entry with to_json builds the element the installer writes for a given hook and
  // executable.
  EXPECT_EQ(hooks[5], to_json(hook_entry(embedded_content_table().hooks[0], kExe)));
  EXPECT_EQ(hooks[6], to_json(hook_entry(embedded_content_table().hooks[1], kExe)));
}

TEST_F(InstallTest, UserDocumentComesBackSortedWithValuesUnchanged) {
  write_file(settings(),
      "{\"z\": [3, 1.5, -2, true, null, {}, []],   \"env\": {\"b\": \"\\u00e9\\t\\u0001/\\\"\", \"a\": \"日本\"},\n"
      "\"hooks\": {\"Stop\": [], \"PreToolUse\": []}, \"B\": 1e3}");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(settings()),
            "{\n"
            "  \"B\": 1000.0,\n"
            "  \"env\": {\n"
            "    \"a\": \"日本\",\n"
            "    \"b\": \"é\\t\\u0001/\\\"\"\n"
            "  },\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n" +
                entry_text("      ", "search-craft", "mcp__.*__google_search") + ",\n" +
                entry_text("      ", "research-scope", "mcp__.*__research_topic") + "\n" +
                "    ],\n"
                "    \"Stop\": []\n"
                "  },\n"
                "  \"z\": [\n"
                "    3,\n"
                "    1.5,\n"
                "    -2,\n"
                "    true,\n"
                "    null,\n"
                "    {},\n"
                "    []\n"
                "  ]\n"
                "}");
}

TEST_F(InstallTest, PrettyWriterEscapesOnlyWhatJsonRequires) {
  // The value holds every character class the writer treats differently.
  const json value = {{"k", std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/é\u2028")}};
  EXPECT_EQ(write_pretty_json(value), "{\n  \"k\": \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/é\u2028\"\n}");
  EXPECT_EQ(write_pretty_json(json::object()), "{}");
  EXPECT_EQ(write_pretty_json(json::array()), "[]");
}

// Each case writes a settings file, and the install must then fail with the given message, leave
// the file byte for byte, still write skills and agent, and write no marker. Parse failures carry
// the parser's position as a cause. Shape errors and the UTF-8 error carry none.
TEST_F(InstallTest, UnusableSettingsAreReportedAndLeftUntouched) {
  const std::string path = settings().string();
  const std::string not_json = path + " is not valid JSON — fix it, then re-run init";
  const struct {
    const char* name;
    std::string content;
    std::string message;
    bool has_cause;
  } cases[] = {
      {"array root", "[]", path + " is not a JSON object", false},
      {"string root", "\"x\"", path + " is not a JSON object", false},
      {"hooks is a string", R"({"hooks": "none"})", "settings 'hooks' is not an object", false},
      {"hooks is null", R"({"hooks": null})", "settings 'hooks' is not an object", false},
      {"event is an object", R"({"hooks": {"PreToolUse": {}}})", "settings hook event is not an array", false},
      {"empty file", "", not_json, true},
      {"truncated", "{\"hooks\": {", not_json, true},
      {"trailing comma", "{\"a\": 1,}", not_json, true},
      {"comment", "// mine\n{}", not_json, true},
      {"two values", "{} {}", not_json, true},
      {"bare word", "{\"a\": yes}", not_json, true},
      {"not UTF-8", "{\"a\": \"caf\xe9\"}", "stream did not contain valid UTF-8", false},
      {"129 levels", "{\"a\": " + std::string(128, '[') + std::string(128, ']') + "}", not_json, true},
      {"100000 levels", std::string(100000, '[') + std::string(100000, ']'), not_json, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Clears earlier output so that expect_skills_and_agent_written proves this run wrote the
    // files.
    fs::remove_all(claude(), ignored);
    write_file(settings(), c.content);
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.message);
    EXPECT_EQ(installed.error().causes().empty(), !c.has_cause);
    EXPECT_EQ(read_file(settings()), c.content);
    expect_skills_and_agent_written();
    EXPECT_FALSE(fs::exists(data() / ".installed"));
  }
}

TEST_F(InstallTest, ParserCausesNameThePlace) {
  // The outer object is level 1, so 127 arrays make 128 levels, the most the parser accepts. The
  // "129 levels" case above adds one more.
  auto shallow = parse_json_document("{\"a\": " + std::string(127, '[') + std::string(127, ']') + "}");
  EXPECT_TRUE(shallow) << "128 levels are allowed";

  auto deep = parse_json_document("{\"a\": \"[{\",\n \"b\": " + std::string(200, '[') + "]}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "parse error at line 2, column 134: nesting deeper than 128 levels");

  auto bad = parse_json_document("{\"a\": 1,}");
  ASSERT_FALSE(bad);
  // rfind at position 0 checks only the prefix. Column 9 is the '}' that follows the trailing
  // comma.
  EXPECT_EQ(bad.error().message().rfind("parse error at line 1, column 9: ", 0), 0u) << bad.error().message();
}

// An OS error on settings.json is reported as the OS message alone, with no path and no cause.
TEST_F(InstallTest, BrokenDirectoriesFailWithTheirCause) {
  // A directory where settings.json belongs.
  fs::create_directories(settings());
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(settings()));

  // A plain file where Claude's directory belongs.
  fs::remove_all(claude());
  // The first step that needs .claude to be a directory is creating the first skill's directory,
  // so that step's message wraps the OS error as its one cause.
  write_file(claude(), "not a directory");
  installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "creating " + (claude() / "skills" / "deep-research").string());
  ASSERT_EQ(installed.error().causes().size(), 1u);
  EXPECT_NE(installed.error().causes()[0].find("(os error "), std::string::npos);
  EXPECT_EQ(read_file(claude()), "not a directory");
}

// A blocked skill directory is reported as "creating <dir>" with the OS error as its cause. A
// blocked agents or data directory gives the bare OS error with no causes.
TEST_F(InstallTest, FileWhereADirectoryBelongsFailsItsCreation) {
  const fs::path skill_directory = claude() / "skills" / "deep-research";
  const struct {
    fs::path blocked;
    std::string message;
    std::vector<std::string> causes;
  } cases[] = {
      {skill_directory, "creating " + skill_directory.string(), {"File exists (os error 17)"}},
      {claude() / "agents", "File exists (os error 17)", {}},
      {data(), "File exists (os error 17)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    fs::remove_all(claude());
    fs::remove_all(data());
    // write_file is expected to create the parent directories, so only the blocked path itself is
    // a file.
    write_file(c.blocked, "a file where a directory belongs");
    auto installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.message);
    EXPECT_EQ(installed.error().causes(), c.causes);
    EXPECT_EQ(read_file(c.blocked), "a file where a directory belongs");
    EXPECT_FALSE(fs::exists(data() / ".installed"));
  }
}

// After a normal install, the home is handed to an unprivileged user, settings.json is made
// owner-writable (0640), and .claude is made read-only (0555), so no new file can be created next
// to settings.json.
TEST_F(InstallTest, ReadOnlyClaudeDirectoryStillGetsItsHooks) {
  ASSERT_TRUE(install());
  write_file(settings(), R"({"mine": true})");
  testing::give_to_unprivileged_user(home_.path());
  ::chmod(settings().c_str(), 0640);
  ::chmod(claude().c_str(), 0555);
  std::string result = testing::run_unprivileged([&] {
    auto installed = install();
    return installed ? std::string("installed") : installed.error().message();
  });
  // The settings file itself is writable, so it is updated in place.
  EXPECT_EQ(result, "installed");
  EXPECT_EQ(json::parse(read_file(settings())).at("mine"), true);
  EXPECT_EQ(pre_tool_use().size(), 2u);
  struct stat info;
  ASSERT_EQ(::stat(settings().c_str(), &info), 0);
  // Updating in place also keeps the file's mode.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A read-only settings file in it is not.
  write_file(settings(), R"({"mine": true})");
  ::chmod(settings().c_str(), 0444);
  // With settings.json itself read-only (0444), the install fails with the OS permission error and
  // the file keeps its old content.
  result = testing::run_unprivileged([&] {
    auto installed = install();
    return installed ? std::string("installed") : installed.error().message();
  });
  EXPECT_EQ(result, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(settings()), R"({"mine": true})");
}

TEST_F(InstallTest, HugeSettingsArePreserved) {
  // 4 << 20 is 4 MiB of 'x'.
  const std::string big(4 << 20, 'x');
  write_file(settings(), "{\"big\": \"" + big + "\"}");
  ASSERT_TRUE(install());
  const json document = json::parse(read_file(settings()));
  EXPECT_EQ(document.at("big").get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(document.at("hooks").at("PreToolUse").size(), 2u);
}

TEST_F(InstallTest, SymlinkedSettingsUpdateTheirTarget) {
  write_file(home_.path() / "dotfiles" / "claude-settings.json", "{\"theme\": \"dark\"}");
  fs::create_directories(claude());
  // The link is relative to .claude, so it resolves to home/dotfiles/claude-settings.json.
  fs::create_symlink("../dotfiles/claude-settings.json", settings());
  ASSERT_TRUE(install());
  // The write goes through to the link's target, and the link itself stays a link.
  EXPECT_TRUE(fs::is_symlink(settings()));
  const json document = json::parse(read_file(home_.path() / "dotfiles" / "claude-settings.json"));
  EXPECT_EQ(document.at("theme"), "dark");
  EXPECT_EQ(document.at("hooks").at("PreToolUse").size(), 2u);
}

// In the true cases, a command string that contains lowercase "sarvel" and "hook " sits in an
// element of a hooks array, and other elements or a matcher don't matter. In the false cases,
// sarvel is missing or capitalised, "hook" is followed by "s", the command is not a string, hooks
// is not an array, or the top level is not an object with hooks.
TEST(IsOwnHookEntryTest, RecognisesOnlyCommandsNamingSarvelAndHook) {
  const struct {
    const char* json;
    bool want;
  } cases[] = {
      {R"({"hooks": [{"command": "\"/a/sarvel-desktop\" hook x"}]})", true},
      {R"({"matcher": "other", "hooks": [{"type": "x"}, {"command": "sarvel hook "}]})", true},
      {R"({"hooks": [{"command": "\"/a/desktop\" hook x"}]})", false},
      {R"({"hooks": [{"command": "sarvel-desktop hooks"}]})", false},
      {R"({"hooks": [{"command": "Sarvel hook x"}]})", false},
      {R"({"hooks": [{"command": ["sarvel hook x"]}]})", false},
      {R"({"hooks": {"command": "sarvel hook x"}})", false},
      {R"({"command": "sarvel hook x"})", false},
      {R"(["sarvel hook x"])", false},
      {R"("sarvel hook x")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(is_own_hook_entry(json::parse(c.json)), c.want);
  }
}

// Only a marker that equals "1.1.1" after trimming surrounding whitespace skips the install. An
// older, longer, empty or byte-altered marker installs, and so does a missing one.
TEST_F(InstallTest, AutoInstallFollowsTheMarker) {
  const struct {
    std::optional<std::string> marker;
    bool installs;
  } cases[] = {
      {std::nullopt, true},
      {"1.1.1", false},
      {" 1.1.1\n", false},
      {"1.1.0", true},
      {"1.1.1.1", true},
      {"", true},
      {"1.1.1\xff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker.value_or("(missing)"));
    std::error_code ignored;
    fs::remove_all(claude(), ignored);
    fs::remove_all(data(), ignored);
    if (c.marker) write_file(data() / ".installed", *c.marker);
    // Uses the default target, which is the fixture's home.
    auto_install_if_needed();
    EXPECT_EQ(fs::exists(settings()), c.installs);
    if (c.installs) {
      EXPECT_EQ(read_file(data() / ".installed"), "1.1.1");
    }
  }
}

// The array root makes the install fail. auto_install_if_needed then prints nothing to stdout,
// leaves the old marker and does not touch settings.json.
TEST_F(InstallTest, FailedAutoInstallIsSwallowedAndKeepsOldMarker) {
  write_file(data() / ".installed", "1.0.0");
  write_file(settings(), "[]");
  ::testing::internal::CaptureStdout();
  auto_install_if_needed();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(data() / ".installed"), "1.0.0");
  EXPECT_EQ(read_file(settings()), "[]");
}

TEST_F(InstallTest, StatusListsWhatIsThere) {
  const std::string empty_status =
      "not installed — run `sarvel-desktop init` (or just start the server)\n"
      "  [-] skill deep-research\n"
      "  [-] skill fact-check\n"
      "  [-] skill find-docs\n"
      "  [-] skill news-monitor\n"
      "  [-] skill competitive-analysis\n"
      "  [-] skill cite-sources\n"
      "  [-] agent deep-research-agent.md\n"
      "  [-] hook  search-craft (PreToolUse: mcp__.*__google_search)\n"
      "  [-] hook  research-scope (PreToolUse: mcp__.*__research_topic)\n";
  ::testing::internal::CaptureStdout();
  // Without a stream argument, the status goes to stdout, which is captured here.
  print_install_status();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), empty_status);

  ASSERT_TRUE(install_assets(target(), true, out_));
  std::ostringstream full;
  print_install_status(full);
  // The header shows the marker's version next to the binary's own.
  EXPECT_EQ(full.str(),
            "installed: v1.1.1 (binary v1.1.1)\n"
            "  [+] skill deep-research\n"
            "  [+] skill fact-check\n"
            "  [+] skill find-docs\n"
            "  [+] skill news-monitor\n"
            "  [+] skill competitive-analysis\n"
            "  [+] skill cite-sources\n"
            "  [+] agent deep-research-agent.md\n"
            "  [+] hook  search-craft (PreToolUse: mcp__.*__google_search)\n"
            "  [+] hook  research-scope (PreToolUse: mcp__.*__research_topic)\n");
}

// The marker is trimmed to "0.9.0". A directory named SKILL.md counts as present, but the dangling
// symlink does not because fs::exists follows it. The hook counts as present from the text alone,
// since the file is not parsed.
TEST_F(InstallTest, StatusLooksOnlyAtPathsAndText) {
  write_file(data() / ".installed", "  0.9.0\n\n");
  fs::create_directories(claude() / "skills" / "fact-check" / "SKILL.md");  // a directory counts
  fs::create_directories(claude() / "agents");
  fs::create_symlink("nowhere", claude() / "agents" / "deep-research-agent.md");  // dangling does not
  write_file(settings(), "not json at all, but says run hook search-craft");
  std::ostringstream status;
  print_install_status(status);
  EXPECT_EQ(status.str(),
            "installed: v0.9.0 (binary v1.1.1)\n"
            "  [-] skill deep-research\n"
            "  [+] skill fact-check\n"
            "  [-] skill find-docs\n"
            "  [-] skill news-monitor\n"
            "  [-] skill competitive-analysis\n"
            "  [-] skill cite-sources\n"
            "  [-] agent deep-research-agent.md\n"
            "  [+] hook  search-craft (PreToolUse: mcp__.*__google_search)\n"
            "  [-] hook  research-scope (PreToolUse: mcp__.*__research_topic)\n");
}

// Kills an installer at random moments, over and over, and checks that the
// user's settings.json is never lost, emptied or left half-written.
TEST_F(InstallTest, KilledInstallerNeverDamagesSettings) {
  // 256 << 10 is 256 KiB.
  const std::string user_data(256 << 10, 'u');  // big enough that a write takes a while
  write_file(settings(), json{{"user", user_data}, {"hooks", {{"Stop", json::array()}}}}.dump());
  // The fixed seed makes the kill delays (0 to 250 ms) the same on every run.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 250000);
  const InstallTarget where = target();

  constexpr int kRounds = 50;
  int killed_while_running = 0;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reinstalls in a loop until killed. A failed install exits with status 1, which the
    // WIFSIGNALED check reports.
    if (child == 0) {
      // A stream with no buffer sets badbit, and every write to it is dropped.
      std::ostream discard(nullptr);
      for (;;) {
        if (!install_assets(where, /*quiet=*/true, discard)) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "installer failed on its own in round " << round;
    ++killed_while_running;

    SCOPED_TRACE(round);
    // Read only after waitpid, so the killed child can no longer be writing.
    const std::string text = read_file(settings());
    ASSERT_FALSE(text.empty());
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(document.is_object()) << "settings.json damaged: " << text.size() << " bytes";
    EXPECT_EQ(document.at("user").get_ref<const std::string&>().size(), user_data.size());
    const json& hooks = document.at("hooks");
    EXPECT_TRUE(hooks.contains("Stop"));
    // PreToolUse is missing only if the kill came before the first settings write. Once present,
    // it always holds exactly the two entries.
    if (hooks.contains("PreToolUse")) {
      EXPECT_EQ(hooks.at("PreToolUse").size(), 2u);
    }
    for (const EmbeddedSkill& skill : embedded_content_table().skills) {
      const fs::path file = claude() / "skills" / skill.name / "SKILL.md";
      // A skill file may not exist yet, but any that exists must have its full text.
      if (fs::exists(file)) {
        EXPECT_EQ(read_file(file), skill.markdown) << skill.name;
      }
    }
    if (fs::exists(data() / ".installed")) {
      EXPECT_EQ(read_file(data() / ".installed"), "1.1.1");
    }
  }
  EXPECT_EQ(killed_while_running, kRounds);

  // Each stray temporary file is a kill that landed between creating the new
  // settings and renaming them into place.
  int strays = 0;
  // Only the prefix is matched, since each temporary file name has its own suffix.
  for (const auto& file : fs::directory_iterator(claude())) {
    strays += file.path().filename().string().starts_with(".settings.json.tmp-");
  }
  std::printf("killed %d installers, %d of them while writing settings.json\n", kRounds, strays);
  // A fresh install succeeds even with these files still in .claude.
  EXPECT_TRUE(install());  // the stray files do not get in the way
}

}  // namespace
}  // namespace sarvel

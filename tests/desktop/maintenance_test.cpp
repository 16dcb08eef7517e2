// `status`, `uninstall` with its settings clean-up, and their process-level
// behaviour.
#include "maintenance/status.h"
#include "maintenance/uninstall.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "install/install.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ChildProcess;
using testing::TempHome;

// One of our own hook entries, as the installer writes it, with its members in alphabetical order.
constexpr const char* kOwnEntry =
    R"({"hooks":[{"command":"\"/opt/sarvel/sarvel-desktop\" hook search-craft","type":"command"}],)"
    R"("matcher":"mcp__.*__google_search"})";
// Removed together with kOwnEntry in the test below even though its matcher and its binary path
// differ, so neither one decides whether an entry is ours.
constexpr const char* kOwnEntryOtherMatcher =
    R"({"matcher":"anything","hooks":[{"type":"command","command":"/x/sarvel hook research-scope"}]})";
// A hook entry of another tool; every rewrite must keep it.
constexpr const char* kForeignEntry =
    R"({"matcher":"Bash","hooks":[{"type":"command","command":"/usr/bin/lint hook pre"}]})";

class Maintenance : public ::testing::Test {
 protected:
  // All paths lie under the temporary home, so the real ~/.claude and ~/.sarvel are never touched.
  fs::path claude() const { return home_.path() / ".claude"; }
  fs::path data() const { return home_.path() / ".sarvel"; }
  fs::path settings() const { return claude() / "settings.json"; }

  // The installer output is thrown away. A failed ASSERT inside this helper returns only from
  // install(), not from the test that called it.
  void install() {
    std::ostringstream ignored;
    ASSERT_TRUE(install_assets(InstallTarget{claude(), data(), "/opt/sarvel/sarvel-desktop"}, true, ignored));
  }

  // printed is overwritten with this run's output, so a test can reuse one string across several
  // runs.
  Result<void> uninstall(std::string& printed) {
    std::ostringstream out;
    Result<void> result = run_uninstall(claude(), data(), out);
    printed = out.str();
    return result;
  }

  TempHome home_;
};

// With nothing installed, the hooks line is still printed and no .claude directory is created.
TEST_F(Maintenance, UninstallWithNothingInstalledPrintsTwoLines) {
  std::string out;
  ASSERT_TRUE(uninstall(out));
  EXPECT_EQ(out, "removed hooks from " + settings().string() +
                     "\nUninstalled. Remove the server from your Claude MCP config to finish.\n");
  EXPECT_FALSE(fs::exists(claude()));
}

// Expected order: the six skill directories in a fixed order, then the agent file, the hooks line,
// the data directory and the closing line.
TEST_F(Maintenance, UninstallAfterInstallRemovesEverythingInOrder) {
  install();
  write_file(data() / "config.toml", "api_key = \"srv_x\"\n");
  std::string out;
  ASSERT_TRUE(uninstall(out));
  std::string want;
  for (const char* skill :
       {"deep-research", "fact-check", "find-docs", "news-monitor", "competitive-analysis", "cite-sources"}) {
    want += "removed " + (claude() / "skills" / skill).string() + "\n";
  }
  want += "removed " + (claude() / "agents" / "deep-research-agent.md").string() + "\n";
  want += "removed hooks from " + settings().string() + "\n";
  want += "removed " + data().string() + "\n";
  want += "Uninstalled. Remove the server from your Claude MCP config to finish.\n";
  EXPECT_EQ(out, want);
  EXPECT_FALSE(fs::exists(data()));
  // The settings file stays and holds an empty PreToolUse array, written with two-space
  // indentation.
  EXPECT_EQ(read_file(settings()), "{\n  \"hooks\": {\n    \"PreToolUse\": []\n  }\n}");

  // A second run finds nothing left.
  ASSERT_TRUE(uninstall(out));
  EXPECT_EQ(out, "removed hooks from " + settings().string() +
                     "\nUninstalled. Remove the server from your Claude MCP config to finish.\n");
}

// The input lists zeta, hooks and alpha. The output sorts keys alphabetically and pretty-prints
// them, keeps "ü" as raw UTF-8, keeps 1.5 as a number and keeps the empty Stop array.
TEST_F(Maintenance, RemoveOwnHooksKeepsForeignEntriesAndData) {
  write_file(settings(), std::string(R"({"zeta":1.5,"hooks":{"PreToolUse":[)") + kOwnEntry + "," + kForeignEntry +
                             "," + kOwnEntryOtherMatcher + R"(],"Stop":[]},"alpha":"ü"})");
  ASSERT_TRUE(remove_own_hooks(settings()));
  EXPECT_EQ(read_file(settings()),
            "{\n"
            "  \"alpha\": \"ü\",\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"/usr/bin/lint hook pre\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ],\n"
            "        \"matcher\": \"Bash\"\n"
            "      }\n"
            "    ],\n"
            "    \"Stop\": []\n"
            "  },\n"
            "  \"zeta\": 1.5\n"
            "}");
}

// Whenever there is nothing of ours to remove, or the file cannot be read as the expected shape,
// the call succeeds and leaves the file exactly as it was. This covers syntax errors, wrong types,
// too much nesting and an empty file.
TEST_F(Maintenance, RemoveOwnHooksLeavesOtherDocumentsByteForByte) {
  const std::string documents[] = {
      std::string(R"({"hooks":{"PreToolUse":[)") + kForeignEntry + "]}}",  // nothing of ours
      R"({"hooks":{"PreToolUse":[)",                                      // syntax error
      R"({"hooks":{"PreToolUse":{"not":"an array"}}})",
      R"({"hooks":{"PreToolUse":null}})",
      R"({"hooks":"text"})",
      R"([1,2,3])",
      std::string(200, '[') + std::string(200, ']'),  // deeper than the reader allows
      "",
  };
  for (const auto& text : documents) {
    // Only the first 40 characters go into the trace, which keeps the 400-bracket document short.
    SCOPED_TRACE(text.substr(0, 40));
    write_file(settings(), text);
    ASSERT_TRUE(remove_own_hooks(settings()));
    EXPECT_EQ(read_file(settings()), text);
  }
}

// Rewriting the file must keep mode 0640; masking with perms::mask drops everything but the
// permission bits.
TEST_F(Maintenance, RemoveOwnHooksKeepsPermissionBits) {
  write_file(settings(), std::string(R"({"hooks":{"PreToolUse":[)") + kOwnEntry + "]}}");
  fs::permissions(settings(), fs::perms(0640));
  ASSERT_TRUE(remove_own_hooks(settings()));
  EXPECT_EQ(fs::status(settings()).permissions() & fs::perms::mask, fs::perms(0640));
}

// Uninstall removes the skills and the agent first, then stops at the settings file, which
// contains a byte that is not valid UTF-8. The data directory and the settings bytes stay as they
// were.
TEST_F(Maintenance, SettingsNotUtf8StopsAfterSkillsAndAgent) {
  install();
  write_file(settings(), "{\"x\":\"\xff\"}");
  std::string out;
  Result<void> result = uninstall(out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
  EXPECT_TRUE(result.error().causes().empty());
  EXPECT_THAT(out, EndsWith("removed " + (claude() / "agents" / "deep-research-agent.md").string() + "\n"));
  EXPECT_TRUE(fs::exists(data()));
  EXPECT_EQ(read_file(settings()), "{\"x\":\"\xff\"}");
}

// The symlink itself is removed and reported first; the directory it points to keeps its file.
TEST_F(Maintenance, UninstallHandlesOddSkillPaths) {
  // A link in place of a skill directory goes as a link; its target stays.
  const fs::path elsewhere = home_.path() / "keep-me";
  write_file(elsewhere / "SKILL.md", "mine");
  fs::create_directories(claude() / "skills");
  fs::create_directory_symlink(elsewhere, claude() / "skills" / "fact-check");
  std::string out;
  ASSERT_TRUE(uninstall(out));
  EXPECT_THAT(out, StartsWith("removed " + (claude() / "skills" / "fact-check").string() + "\n"));
  EXPECT_EQ(read_file(elsewhere / "SKILL.md"), "mine");

  // A plain file where a skill directory belongs is an error.
  write_file(claude() / "skills" / "find-docs", "not a directory");
  write_file(data() / "config.toml", "api_key = \"srv_x\"\n");
  Result<void> result = uninstall(out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Not a directory (os error 20)");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::exists(data() / "config.toml"));
}

// --- the executable ------------------------------------------------------

struct Outcome {
  // Stays -1 unless the child process reports an exit status.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built binary with HOME set to the temporary home and a fixed loopback SARVEL_URL.
// Standard input comes from /dev/null, and there is no API key unless one is given.
Outcome run(const std::string& command, const TempHome& home, std::optional<std::string> key = std::nullopt) {
  ChildProcess child({SARVEL_BINARY, command},
                     {{"HOME", home.path().string()},
                      {"SARVEL_API_KEY", std::move(key)},
                      {"SARVEL_URL", "http://127.0.0.1:9/"}},
                     ChildProcess::Stdin::DevNull);
  // EXPECT rather than ASSERT, so that a process that does not exit still produces an Outcome to
  // check.
  const auto exit = child.wait(std::chrono::seconds(20));
  EXPECT_TRUE(exit.exited);
  return {exit.status, child.stdout_text(), child.stderr_text()};
}

// Before init it reports "not installed" and a missing key. After init it shows the versions and
// the skills. The key is masked to its first 8 and last 4 characters, so "srv_abcdefgh_wxyz"
// becomes "srv_abcd…wxyz", and the endpoint is shown without its trailing slash.
TEST_F(Maintenance, StatusShowsTheInstallationThenTheKey) {
  Outcome none = run("status", home_);
  EXPECT_EQ(none.status, 0);
  EXPECT_THAT(none.out, StartsWith("not installed — run `sarvel-desktop init` (or just start the server)\n"));
  EXPECT_THAT(none.out, EndsWith("\napi key: NOT SET — run `sarvel-desktop setup`\n"));

  ASSERT_EQ(run("init", home_).status, 0);
  Outcome with_key = run("status", home_, "srv_abcdefgh_wxyz");
  EXPECT_EQ(with_key.status, 0);
  EXPECT_THAT(with_key.out, StartsWith("installed: v1.1.1 (binary v1.1.1)\n  [+] skill deep-research\n"));
  EXPECT_THAT(with_key.out, EndsWith("\napi key: srv_abcd…wxyz (endpoint http://127.0.0.1:9)\n"));
  EXPECT_EQ(with_key.err, "");
}

// A settings failure gives exit status 1 and an "Error: " line on stderr, printed after what was
// already removed. .installed survives. Once the settings file is deleted, a second run reports
// the hooks and the data directory and exits with 0.
TEST_F(Maintenance, UninstallCommandReportsFailureAfterWhatItRemoved) {
  ASSERT_EQ(run("init", home_).status, 0);
  write_file(settings(), "\xfe");
  Outcome r = run("uninstall", home_);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, EndsWith("deep-research-agent.md\n"));
  EXPECT_EQ(r.err, "Error: stream did not contain valid UTF-8\n");
  EXPECT_TRUE(fs::exists(data() / ".installed"));

  fs::remove(settings());
  r = run("uninstall", home_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed hooks from " + settings().string() + "\nremoved " + data().string() +
                       "\nUninstalled. Remove the server from your Claude MCP config to finish.\n");
}

}  // namespace
}  // namespace sarvel

// `setup` and `diagnose` run as the real executable with a temporary HOME,
// SARVEL_URL at a loopback stub of the key-check endpoint and the key typed
// through a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/local_server.h"
#include "support/temp_home.h"

namespace sarvel {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::ChildProcess;
using testing::TempHome;
using namespace std::chrono_literals;

// setup waits for output to end with exactly this text before typing, so it must match what the
// binary prints byte for byte.
constexpr const char* kPrompt =
    "Paste your API key (srv_…), or press Enter to keep the current one: ";
constexpr const char* kRejected =
    "FAILED: key rejected (rotated or revoked?) — get a fresh one at https://sarvel.dev/keys\n";
constexpr const char* kAccepted = "OK — you're ready. Add the server to Claude and go.\n";

// The key-check endpoint: answers POST /mcp with `status` and records the
// Authorization header of every request.
class KeyService {
 public:
  // Handlers may run on the server's threads, so the header list is guarded by mutex_; each header
  // is recorded before answering, so rejected attempts count too.
  KeyService() {
    server_.http().Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // get_header_value gives an empty string when the header is absent, so a request without
        // one is still recorded.
        authorizations_.push_back(req.get_header_value("Authorization"));
      }
      res.status = status_;
      res.set_content("{}", "application/json");
    });
    server_.start();
  }
  std::string url() const { return server_.url(); }
  // Atomic so a test can switch the status between runs while the server is live.
  void answer(int status) { status_ = status; }
  // Returns a copy taken under the lock.
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  testing::LocalServer server_;
  std::atomic<int> status_{200};
  std::mutex mutex_;
  std::vector<std::string> authorizations_;
};

// Writes `text` with permissions `mode`.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  // Calls the support helper, then sets the mode outright, so the result does not depend on the
  // umask.
  testing::write_file(path, text);
  fs::permissions(path, mode);
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Setup : public ::testing::Test {
 protected:
  fs::path config_toml() const { return home_.path() / ".sarvel" / "config.toml"; }

  // url_ replaces the stub's address when a test sets it; HOME points at the temporary directory,
  // so every file the child writes lands there.
  ChildProcess::Env env(std::optional<std::string> env_key = std::nullopt) const {
    return {{"HOME", home_.path().string()},
            {"SARVEL_URL", url_.value_or(service_.url())},
            {"SARVEL_API_KEY", std::move(env_key)},
            {"SARVEL_LOG", std::nullopt}};
  }

  // Runs `setup`, waits for the whole prompt (it must be shown before any
  // input is read), then types `input` and closes standard input.
  Outcome setup(const std::string& input, std::optional<std::string> env_key = std::nullopt) {
    ChildProcess child({SARVEL_BINARY, "setup"}, env(std::move(env_key)));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 5 ms for up to 10 s; the EndsWith check below reports a prompt that never fully
    // appeared.
    while (!child.stdout_text().ends_with(kPrompt) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_THAT(child.stdout_text(), EndsWith(kPrompt));
    child.write_stdin(input);
    // Closing stdin gives end of input, which is how the "" case sends no line at all.
    child.close_stdin();
    const auto exit = child.wait(20s);
    EXPECT_TRUE(exit.exited);
    return {exit.status, child.stdout_text(), child.stderr_text()};
  }

  Outcome diagnose(std::optional<std::string> env_key = std::nullopt) {
    // Standard input is /dev/null, so diagnose can never wait for typing.
    ChildProcess child({SARVEL_BINARY, "diagnose"}, env(std::move(env_key)), ChildProcess::Stdin::DevNull);
    const auto exit = child.wait(20s);
    EXPECT_TRUE(exit.exited);
    return {exit.status, child.stdout_text(), child.stderr_text()};
  }

  std::string header() const {
    return "Sarvel Desktop setup\n--------------------\n";
  }
  std::string portal_line() const {
    return "Get your key at https://sarvel.dev/keys (issued on your first portal visit).\n";
  }
  // Includes the stub's URL, so it matches only while url_ is unset.
  std::string validating() const { return "Validating key against " + service_.url() + " … "; }

  TempHome home_;
  KeyService service_;
  std::optional<std::string> url_;
};

// The ellipsis takes three bytes in UTF-8, and size() counts bytes.
TEST_F(Setup, PromptIsSeventyBytes) { EXPECT_EQ(std::string(kPrompt).size(), 70u); }

TEST_F(Setup, StoresTheTypedKeyTrimmedAndChecksIt) {
  // Leading space and tab, then a trailing no-break space, space and CRLF all go, so trimming
  // covers that non-ASCII space too.
  Outcome r = setup(" \t srv_abcdefghijkl\u00a0 \r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() + portal_line() + kPrompt + "Saved to ~/.sarvel/config.toml\n" + validating() +
                       kAccepted);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_abcdefghijkl\"\n");
  EXPECT_EQ(mode_of(config_toml()), 0600u);
  // A single request, with the trimmed key as a bearer token.
  EXPECT_EQ(service_.authorizations(), std::vector<std::string>{"Bearer srv_abcdefghijkl"});
  // The quiet installation ran afterwards.
  EXPECT_EQ(read_file(home_.path() / ".sarvel" / ".installed"), "1.1.1");
  EXPECT_TRUE(fs::exists(home_.path() / ".claude" / "skills" / "find-docs" / "SKILL.md"));
}

TEST_F(Setup, KeysWithoutThePrefixAreWarnedAboutButStored) {
  // The prefix check is case-sensitive, so "SRV_..." is warned about too.
  for (const std::string key : {"abc", "sk_live_0123456789", "SRV_0123456789"}) {
    SCOPED_TRACE(key);
    // Each key starts with nothing stored, so no "Current key" line appears.
    fs::remove_all(home_.path() / ".sarvel");
    Outcome r = setup(key + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header() + portal_line() + kPrompt +
                         "warning: Sarvel keys start with srv_ — storing anyway.\n"
                         "Saved to ~/.sarvel/config.toml\n" +
                         validating() + kAccepted);
    EXPECT_EQ(read_file(config_toml()), "api_key = \"" + key + "\"\n");
    // back() because requests accumulate across iterations.
    EXPECT_EQ(service_.authorizations().back(), "Bearer " + key);
  }
}

TEST_F(Setup, RejectedKeyIsReportedAndStillExitsZero) {
  // A 401 gives the rejection text, yet the exit status is 0 and the quiet installation still
  // runs.
  service_.answer(401);
  Outcome r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, EndsWith(validating() + kRejected));
  EXPECT_EQ(read_file(home_.path() / ".sarvel" / ".installed"), "1.1.1");

  // Other statuses get a generic message naming the code.
  service_.answer(500);
  r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, EndsWith(validating() + "FAILED: unexpected response HTTP 500\n"));
}

TEST_F(Setup, EnterWithoutAnyKeyDoesNothing) {
  // Newline only, blanks only, and end of input with nothing typed.
  for (const std::string input : {"\n", "   \n", ""}) {
    // The inputs are whitespace, so the trace shows their length instead.
    SCOPED_TRACE(input.size());
    Outcome r = setup(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header() + portal_line() + kPrompt);
    EXPECT_EQ(r.err, "Error: no key entered and none stored — nothing to do\n");
    EXPECT_FALSE(fs::exists(home_.path() / ".sarvel"));
    EXPECT_TRUE(service_.authorizations().empty());
  }
}

TEST_F(Setup, EnterKeepsAndChecksTheKnownKey) {
  write_file(config_toml(), "api_key = \"srv_stored_key_9999\"\n", fs::perms(0600));
  Outcome r = setup("\n");
  EXPECT_EQ(r.status, 0);
  // The mask keeps the first 8 and last 4 characters: "srv_stored_key_9999" shows as
  // "srv_stor…9999".
  EXPECT_EQ(r.out, header() + "Current key: srv_stor…9999\n" + portal_line() + kPrompt + validating() +
                       kAccepted);
  EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_stored_key_9999\"\n");

  // The environment wins over the file, and nothing is written for it.
  r = setup("", "  srv_from_env_12345  ");
  // The environment key's surrounding spaces are trimmed before masking, giving "srv_from…2345".
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() + "Current key: srv_from…2345\n" + portal_line() + kPrompt + validating() +
                       kAccepted);
  EXPECT_THAT(r.out, Not(HasSubstr("Saved")));
  EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_stored_key_9999\"\n");
  // The stored key is checked on the first run and the environment's on the second.
  EXPECT_EQ(service_.authorizations(),
            (std::vector<std::string>{"Bearer srv_stored_key_9999", "Bearer srv_from_env_12345"}));
}

TEST_F(Setup, TypedKeyIsCheckedEvenWhenTheEnvironmentHasOne) {
  // The typed key beats the environment's, is stored, and is the only one checked.
  Outcome r = setup("srv_typed_key_0000\n", "srv_from_env_12345");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_typed_key_0000\"\n");
  EXPECT_EQ(service_.authorizations(), std::vector<std::string>{"Bearer srv_typed_key_0000"});
}

TEST_F(Setup, InvalidUtf8IsAnError) {
  // Invalid UTF-8 ends with status 1 before anything is stored.
  Outcome r = setup("srv_\xff\xfe\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: stream did not contain valid UTF-8\n");
  EXPECT_FALSE(fs::exists(config_toml()));
}

TEST_F(Setup, ReplacesAnExistingFileAndRestrictsIt) {
  // Both a valid file with another setting and unparseable text are replaced whole; the other
  // setting is not kept.
  const std::string previous[] = {"api_key = \"srv_old\"\nother = 1\n", "this is [not toml"};
  for (const auto& text : previous) {
    SCOPED_TRACE(text);
    write_file(config_toml(), text, fs::perms(0644));
    Outcome r = setup("srv_new_key_123456\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_new_key_123456\"\n");
    // The mode drops from 0644 to 0600 when the file is replaced.
    EXPECT_EQ(mode_of(config_toml()), 0600u);
  }
  // No temporary file is left next to it.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(home_.path() / ".sarvel")) {
    EXPECT_THAT(entry.path().filename().string(), Not(StartsWith(".config.toml")));
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // config.toml and .installed
}

TEST_F(Setup, OddKeysReadBackExactly) {
  // A quote, backslash and control bytes, an 8004-byte key, and a tab; each must come back
  // unchanged through parse_config_text.
  const std::string keys[] = {
      "srv_with\"quote\\and\x01" "control\x7f",
      "srv_" + std::string(8000, 'k'),
      "srv_tab\tinside",
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.substr(0, 30));
    Outcome r = setup(key + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(parse_config_text(read_file(config_toml())).api_key, key);
    EXPECT_EQ(mode_of(config_toml()), 0600u);
    // One line for the check's outcome, and the key never shown in full.
    EXPECT_THAT(r.out, HasSubstr(validating()));
    // Everything after the "Validating" text, which must be exactly one line.
    const std::string outcome = r.out.substr(r.out.find(validating()) + validating().size());
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), '\n'), 1) << outcome;
    // Masking keeps even the 8004-byte key out of stdout and stderr.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(key)));
  }
}

TEST_F(Setup, StorageFailuresNameTheStep) {
  // Running as root defeats permission bits, so block the paths with files
  // of the wrong kind instead.
  write_file(home_.path() / ".sarvel", "a file where the directory belongs");
  // A regular file at .sarvel makes creating the directory fail with EEXIST, 17 on Linux.
  Outcome r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: creating " + (home_.path() / ".sarvel").string() +
                       "\n\nCaused by:\n    File exists (os error 17)\n");
  fs::remove(home_.path() / ".sarvel");

  // A directory at config.toml's path makes the write fail; only the message's shape and an os
  // error number are checked.
  fs::create_directories(config_toml());
  r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: writing " + config_toml().string() + "\n\nCaused by:\n    "));
  EXPECT_THAT(r.err, HasSubstr("(os error "));
  EXPECT_THAT(r.out, Not(HasSubstr("Saved")));
  // A failed save sends no request.
  EXPECT_TRUE(service_.authorizations().empty());
}

TEST_F(Setup, ReadOnlyHomeIsReportedWithoutPartialFiles) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  // 0555 on HOME forbids creating .sarvel, giving EACCES, 13 on Linux.
  fs::permissions(home_.path(), fs::perms(0555));
  Outcome r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: creating " + (home_.path() / ".sarvel").string() +
                       "\n\nCaused by:\n    Permission denied (os error 13)\n");
  // Write access to HOME comes back so the second run fails only at writing the file in the
  // read-only .sarvel.
  fs::permissions(home_.path(), fs::perms(0755));
  fs::create_directories(home_.path() / ".sarvel");
  fs::permissions(home_.path() / ".sarvel", fs::perms(0555));
  r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: writing " + config_toml().string() + "\n\nCaused by:\n"));
  // Not even a partial or temporary file is left in .sarvel.
  EXPECT_TRUE(fs::is_empty(home_.path() / ".sarvel"));
}

TEST_F(Setup, UnusableEndpointFailsOnOneLine) {
  // An endpoint that cannot be used still gives status 0, one FAILED line and a saved key.
  url_ = "not a url";
  Outcome r = setup("srv_abcdefghijkl\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("Validating key against not a url … FAILED: "));
  EXPECT_THAT(r.out, EndsWith("\n"));
  EXPECT_EQ(read_file(config_toml()), "api_key = \"srv_abcdefghijkl\"\n");
}

TEST_F(Setup, DiagnoseWithoutKeySendsNothing) {
  Outcome r = diagnose();
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("sarvel-desktop v1.1.1\nendpoint: " + service_.url() +
                                "\napi key:  NOT SET — run `sarvel-desktop setup`\n"
                                "not installed — run `sarvel-desktop init` (or just start the server)\n"));
  EXPECT_THAT(r.out, EndsWith("\n\nNote: `diagnose` never spends credits. A real search costs 1 credit.\n"));
  EXPECT_TRUE(service_.authorizations().empty());
  // diagnose without a key sends no request and creates no files.
  EXPECT_FALSE(fs::exists(home_.path() / ".sarvel"));
}

TEST_F(Setup, DiagnoseChecksTheMaskedKey) {
  const std::string key = "srv_secret_value_7777";
  // The key comes only from the environment; nothing is stored.
  Outcome ok = diagnose(key);
  EXPECT_EQ(ok.status, 0);
  EXPECT_THAT(ok.out, StartsWith("sarvel-desktop v1.1.1\nendpoint: " + service_.url() +
                                 "\napi key:  srv_secr…7777\nauth check… OK\n"));
  service_.answer(401);
  Outcome rejected = diagnose(key);
  EXPECT_EQ(rejected.status, 0);
  // The rejection line is followed directly by the install status.
  EXPECT_THAT(rejected.out, HasSubstr("\nauth check… " + std::string(kRejected) + "not installed"));
  EXPECT_THAT(rejected.out, EndsWith("A real search costs 1 credit.\n"));
  for (const Outcome* r : {&ok, &rejected}) EXPECT_THAT(r->out + r->err, Not(HasSubstr(key)));
  // One request per diagnose run, two in all.
  EXPECT_EQ(service_.authorizations().size(), 2u);
}

}  // namespace
}  // namespace sarvel

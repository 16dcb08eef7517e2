// The command line: parsing, help and version texts, usage errors, the exit
// report, and the process-level behaviour of the executable (statuses,
// streams, no file touched by a command-line error).
#include "cli/cli.h"
#include "cli/exit_report.h"
#include "install/embedded.h"
#include "os_error.h"
#include "support/child_process.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace sarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ChildProcess;
using testing::TempHome;

// Puts a program path in front as argv[0] and expects parsing to stop with a ParserExit (help,
// version or usage error); if it parses to a Cli instead, the EXPECT fails and a default
// ParserExit is returned.
ParserExit parser_exit(std::vector<std::string> args, ColourChoice colour = {}) {
  // A full path as argv[0], so the test also relies on usage texts showing only its file name.
  args.insert(args.begin(), "/opt/bin/sarvel-desktop");
  auto parsed = parse_command_line(args, colour);
  EXPECT_TRUE(std::holds_alternative<ParserExit>(parsed));
  if (auto* exit = std::get_if<ParserExit>(&parsed)) return *exit;
  return {};
}

// The counterpart for successful parses: returns the Cli's optional subcommand, which is nullopt
// both when none was given and when parsing exited.
std::optional<Command> parsed_subcommand(std::vector<std::string> args) {
  args.insert(args.begin(), "sarvel-desktop");
  auto parsed = parse_command_line(args);
  EXPECT_TRUE(std::holds_alternative<Cli>(parsed));
  if (auto* cli = std::get_if<Cli>(&parsed)) return cli->subcommand;
  return std::nullopt;
}

TEST(CommandLine, SubcommandsBecomeCommands) {
  const struct {
    std::vector<std::string> args;
    std::string_view subcommand;
    std::string name;
  } cases[] = {
      {{"serve"}, "serve", ""},
      {{"setup"}, "setup", ""},
      {{"init"}, "init", ""},
      {{"uninstall"}, "uninstall", ""},
      {{"status"}, "status", ""},
      {{"diagnose"}, "diagnose", ""},
      {{"skill", "find-docs"}, "skill", "find-docs"},
      {{"hook", "search-craft"}, "hook", "search-craft"},
      // Names are taken as typed; judging them is the command's business.
      {{"skill", "a b/../../c"}, "skill", "a b/../../c"},
      {{"skill", "-"}, "skill", "-"},
      {{"skill", "--", "--help"}, "skill", "--help"},
      {{"hook", std::string(100000, 'x')}, "hook", std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const std::optional<Command> command = parsed_subcommand(c.args);
    ASSERT_TRUE(command.has_value());
    // Each Command points at a subcommand entry with a name and a run function; name holds the
    // NAME argument, empty for subcommands that take none.
    ASSERT_NE(command->subcommand, nullptr);
    EXPECT_EQ(command->subcommand->name, c.subcommand);
    EXPECT_NE(command->subcommand->run, nullptr);
    EXPECT_EQ(command->name, c.name);
  }
}

TEST(CommandLine, NoSubcommandMeansServe) {
  // With no subcommand the Cli keeps it empty, and command_of supplies serve as the default.
  EXPECT_EQ(parsed_subcommand({}), std::nullopt);
  const Command command = command_of(Cli{});
  ASSERT_NE(command.subcommand, nullptr);
  EXPECT_EQ(command.subcommand->name, "serve");
  EXPECT_EQ(command.name, "");
}

TEST(CommandLine, VersionIsOneLineOnStdoutWhateverTheProgramName) {
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    // argv[0] is a different path, yet both version flags print the fixed program name, on stdout
    // with status 0.
    auto parsed = parse_command_line({"/tmp/renamed-tool", flag});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
    const auto& exit = std::get<ParserExit>(parsed);
    EXPECT_EQ(exit.stream, ParserExit::Stream::Stdout);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, "sarvel-desktop 1.1.1\n");
  }
}

TEST(CommandLine, ProgramHelpListsTheSubcommandsInOrderThenHelp) {
  const std::string help = parser_exit({"--help"}).text;
  // -h and the help subcommand must give text identical to --help.
  for (auto args : {std::vector<std::string>{"-h"}, {"help"}}) {
    ParserExit exit = parser_exit(args);
    EXPECT_EQ(exit.stream, ParserExit::Stream::Stdout);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, help);
  }
  EXPECT_TRUE(help.starts_with("Sarvel research toolkit (local MCP server)\n"));
  EXPECT_THAT(help, HasSubstr("Usage: sarvel-desktop [COMMAND]\n"));
  EXPECT_THAT(help, HasSubstr("  -h, --help     Print help\n"));
  EXPECT_THAT(help, HasSubstr("  -V, --version  Print version\n"));
  const std::vector<std::string> rows = {
      "  serve      Run the MCP server on stdio (default)\n",
      "  setup      Store your Sarvel API key\n",
      "  init       (Re)install skills, the research agent, and hooks into ~/.claude\n",
      "  uninstall  Remove installed skills, agent, hooks, and local data\n",
      "  status     Show installation and key status\n",
      "  diagnose   Connectivity self-test against the Sarvel API\n",
      "  skill      Print an embedded skill's markdown to stdout\n",
      "  hook       Print an embedded hook's markdown to stdout (Claude Code calls this)\n",
      "  help       Print this message or the help of the given subcommand(s)\n",
  };
  // Each row is searched from the end of the previous match, so the loop checks that the rows are
  // present and in this order.
  std::size_t at = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row);
    std::size_t found = help.find(row, at);
    ASSERT_NE(found, std::string::npos);
    at = found + row.size();
  }
}

TEST(CommandLine, SubcommandHelpShowsItsUsage) {
  const ParserExit via_help = parser_exit({"help", "skill"});
  const ParserExit via_flag = parser_exit({"skill", "--help"});
  EXPECT_EQ(via_help.status, 0);
  EXPECT_EQ(via_flag.status, 0);
  // help skill and skill --help give the same text and status.
  EXPECT_EQ(via_help.text, via_flag.text);
  EXPECT_EQ(via_flag.text,
            "Print an embedded skill's markdown to stdout\n\n"
            "Usage: sarvel-desktop skill <NAME>\n\n"
            "Arguments:\n  <NAME>\n\n"
            "Options:\n  -h, --help  Print help\n");
  // Help wins over a missing NAME and over what follows it.
  EXPECT_EQ(parser_exit({"hook", "-h", "x", "y"}).status, 0);
  // A subcommand without arguments has a usage line with no placeholder; help's own usage takes
  // any number of COMMAND names.
  EXPECT_THAT(parser_exit({"status", "-h"}).text, HasSubstr("Usage: sarvel-desktop status\n"));
  EXPECT_THAT(parser_exit({"help", "help"}).text, HasSubstr("Usage: sarvel-desktop help [COMMAND]...\n"));
}

TEST(CommandLine, UsageErrorsGoToStderrWithStatusTwo) {
  // `tip`: the suggested subcommand, or none when no tip may be shown.
  const struct {
    std::vector<std::string> args;
    const char* first_line;
    const char* usage;
    const char* tip = nullptr;
  } cases[] = {
      {{"bogus"}, "error: unrecognized subcommand 'bogus'", "Usage: sarvel-desktop [COMMAND]"},
      {{"--bogus"}, "error: unexpected argument '--bogus' found", "Usage: sarvel-desktop [COMMAND]"},
      {{"-x"}, "error: unexpected argument '-x' found", "Usage: sarvel-desktop [COMMAND]"},
      {{"--", "serve"}, "error: unexpected argument 'serve' found", "Usage: sarvel-desktop [COMMAND]"},
      {{"skill"}, "error: the following required arguments were not provided:",
       "Usage: sarvel-desktop skill <NAME>"},
      {{"hook"}, "error: the following required arguments were not provided:",
       "Usage: sarvel-desktop hook <NAME>"},
      {{"skill", "a", "b"}, "error: unexpected argument 'b' found", "Usage: sarvel-desktop skill <NAME>"},
      {{"status", "--version"}, "error: unexpected argument '--version' found",
       "Usage: sarvel-desktop status"},
      {{"status", "-V"}, "error: unexpected argument '-V' found", "Usage: sarvel-desktop status"},
      {{"serve", "now"}, "error: unexpected argument 'now' found", "Usage: sarvel-desktop serve"},
      {{"skill", "--name=x"}, "error: unexpected argument '--name=x' found",
       "Usage: sarvel-desktop skill <NAME>"},
      {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'", "Usage: sarvel-desktop [COMMAND]"},
      {{"help", "skill", "x"}, "error: unrecognized subcommand 'x'", "Usage: sarvel-desktop [COMMAND]"},
      {{"help", "skill", "hook"}, "error: unrecognized subcommand 'hook'", "Usage: sarvel-desktop [COMMAND]"},
      {{"help", "help", "status"}, "error: unrecognized subcommand 'status'",
       "Usage: sarvel-desktop [COMMAND]"},
      {{"help", "setup", "stauts"}, "error: unrecognized subcommand 'stauts'",
       "Usage: sarvel-desktop [COMMAND]"},
      {{"help", "stauts"}, "error: unrecognized subcommand 'stauts'", "Usage: sarvel-desktop [COMMAND]",
       "status"},
      {{"\xff"}, "error: invalid UTF-8 was detected in one or more arguments",
       "Usage: sarvel-desktop [COMMAND]"},
      {{"skill", "find\xc3"}, "error: invalid UTF-8 was detected in one or more arguments",
       "Usage: sarvel-desktop skill <NAME>"},
      {{"Status"}, "error: unrecognized subcommand 'Status'", "Usage: sarvel-desktop [COMMAND]", "status"},
  };
  // Every usage error goes to stderr with status 2, opens with its error line, shows the usage of
  // the subcommand reached when parsing stopped, and ends with the hint line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    ParserExit exit = parser_exit(c.args);
    EXPECT_EQ(exit.stream, ParserExit::Stream::Stderr);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.text.starts_with(std::string(c.first_line) + "\n")) << exit.text;
    EXPECT_THAT(exit.text, HasSubstr("\n" + std::string(c.usage) + "\n"));
    EXPECT_TRUE(exit.text.ends_with("\nFor more information, try '--help'.\n")) << exit.text;
    // A tip appears only for a mistaken name at the top level of subcommands: 'help stauts' and
    // 'Status' get one, while 'help setup stauts' and deeper names do not.
    if (c.tip != nullptr) {
      EXPECT_THAT(exit.text, HasSubstr("\n  tip: a similar subcommand exists: '" + std::string(c.tip) + "'\n"));
    } else {
      EXPECT_THAT(exit.text, Not(HasSubstr("tip:")));
    }
  }
}

TEST(CommandLine, MisspelledSubcommandGetsATip) {
  // stauts is close to status and gets a tip; zzzzzz is close to nothing and gets none.
  EXPECT_THAT(parser_exit({"stauts"}).text, HasSubstr("tip: a similar subcommand exists: 'status'"));
  EXPECT_THAT(parser_exit({"zzzzzz"}).text, Not(HasSubstr("tip:")));
}

TEST(CommandLine, UsageLinesNameTheProgramByItsFileName) {
  // Usage lines use the file name of argv[0], and an empty argv[0] falls back to sarvel-desktop.
  auto parsed = parse_command_line({"/usr/local/bin/other-name", "skill"});
  EXPECT_THAT(std::get<ParserExit>(parsed).text, HasSubstr("Usage: other-name skill <NAME>\n"));
  parsed = parse_command_line({"", "--help"});
  EXPECT_THAT(std::get<ParserExit>(parsed).text, HasSubstr("Usage: sarvel-desktop [COMMAND]\n"));
}

TEST(CommandLine, ColourFollowsTheFirstMatchingRule) {
  const struct {
    ColourEnvironment env;
    bool terminal;
    bool want;
  } cases[] = {
      {{}, true, false},
      {{.term = "xterm"}, true, true},
      {{.term = "dumb"}, true, false},
      {{.term = "xterm"}, false, false},
      {{.no_color = "1", .clicolor_force = "1"}, true, false},
      {{.no_color = "", .term = "xterm"}, true, true},
      {{.clicolor_force = "1"}, false, true},
      {{.clicolor_force = ""}, false, false},
      {{.clicolor = "0", .term = "xterm"}, true, false},
      {{.clicolor = "1"}, true, true},
      {{.term = "dumb", .ci = "true"}, true, true},
  };
  // Rows are traced by their index.
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(row++);
    EXPECT_EQ(colour_enabled(c.env, c.terminal), c.want);
  }
}

TEST(CommandLine, ColourOnlyWhereChosen) {
  // Escape codes appear only when the stream the text goes to has colour: help follows stdout's
  // choice, usage errors follow stderr's, and the version line never has any.
  EXPECT_THAT(parser_exit({"--help"}, {.stdout_colour = true}).text, HasSubstr("\x1b["));
  EXPECT_THAT(parser_exit({"--help"}, {.stderr_colour = true}).text, Not(HasSubstr("\x1b[")));
  EXPECT_THAT(parser_exit({"bogus"}, {.stderr_colour = true}).text, HasSubstr("\x1b["));
  EXPECT_THAT(parser_exit({"bogus"}, {.stdout_colour = true}).text, Not(HasSubstr("\x1b[")));
  EXPECT_EQ(parser_exit({"-V"}, {.stdout_colour = true}).text, "sarvel-desktop 1.1.1\n");
}

TEST(ExitReport, LaysOutCausesByTheirNumber) {
  const struct {
    Error error;
    const char* want;
  } cases[] = {
      {Error("boom"), "Error: boom\n"},
      {Error("Permission denied (os error 13)").context("writing /h/.sarvel/config.toml"),
       "Error: writing /h/.sarvel/config.toml\n\nCaused by:\n    Permission denied (os error 13)\n"},
      {Error("inner").context("middle").context("outer"),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {Error("line one\nline two").context("outer"),
       "Error: outer\n\nCaused by:\n    line one\n    line two\n"},
      {Error("a\nb").context("middle").context("outer"),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: a\n       b\n"},
  };
  // A single cause is indented without a number; two or more are numbered from 0, and further
  // lines of a multi-line cause line up under the text after the number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(exit_report_text(c.error), c.want);
  }
  // Eleven context layers over cause 11 give cause 0 as the Error line and eleven causes numbered
  // 0 to 10; the two-digit 10 is right-aligned with the single digits, so it has three spaces in
  // front instead of four.
  Error deep("cause 11");
  for (int i = 10; i >= 0; --i) deep = deep.context("cause " + std::to_string(i));
  EXPECT_THAT(exit_report_text(deep), HasSubstr("\n   10: cause 11\n"));
}

TEST(OsError, ReadsAsDescriptionAndNumber) {
  // The OS text is the system description followed by the errno value; a code in asio's system
  // category reads the same way, while a non-OS category such as future_errc keeps its own
  // message.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(std::make_error_code(std::errc::permission_denied)).message(),
            "Permission denied (os error 13)");
  EXPECT_EQ(os_error(std::error_code(EMFILE, asio::error::get_system_category())).message(),
            "Too many open files (os error 24)");
  EXPECT_EQ(os_error(std::make_error_code(std::future_errc::broken_promise)).message(),
            std::make_error_code(std::future_errc::broken_promise).message());
}

TEST(OsError, ExceptionsOfTheSystemReadAsTheirError) {
  const struct {
    std::exception_ptr exception;
    std::optional<std::string> message;
  } cases[] = {
      // What std::thread throws when the system refuses a thread.
      {std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
       "Resource temporarily unavailable (os error 11)"},
      {std::make_exception_ptr(std::system_error(EMFILE, std::system_category(), "epoll")),
       "Too many open files (os error 24)"},
      {std::make_exception_ptr(std::system_error(ENFILE, asio::error::get_system_category(), "eventfd")),
       "Too many open files in system (os error 23)"},
      {std::make_exception_ptr(std::bad_alloc()), "Cannot allocate memory (os error 12)"},
      {std::make_exception_ptr(std::runtime_error("boom")), std::nullopt},
  };
  // A system_error in the generic, system or asio system category maps to the OS text of its errno
  // value, bad_alloc maps to the out-of-memory text, and any other exception yields no OS error.
  for (const auto& c : cases) {
    try {
      // Rethrown and caught by reference to std::exception, so os_error_of sees each object only
      // through its base class.
      std::rethrow_exception(c.exception);
    } catch (const std::exception& e) {
      SCOPED_TRACE(e.what());
      const auto error = os_error_of(e);
      EXPECT_EQ(error ? std::optional(error->message()) : std::nullopt, c.message);
    }
  }
}

// --- the executable ------------------------------------------------------

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the binary with HOME set to the temporary home, SARVEL_API_KEY given no value, the API URL
// pointed at a local address and NO_COLOR set, with stdin from /dev/null; it waits up to 20
// seconds and expects a normal exit.
Outcome run(std::vector<std::string> argv, const TempHome& home) {
  ChildProcess child(std::move(argv),
                     {{"HOME", home.path().string()},
                      {"SARVEL_API_KEY", std::nullopt},
                      {"SARVEL_URL", "http://127.0.0.1:9"},
                      {"NO_COLOR", "1"}},
                     ChildProcess::Stdin::DevNull);
  const auto exit = child.wait(std::chrono::seconds(20));
  EXPECT_TRUE(exit.exited);
  return {exit.status, child.stdout_text(), child.stderr_text()};
}

bool is_empty_dir(const std::filesystem::path& dir) {
  // A default-constructed directory_iterator is the end iterator, so equality means the directory
  // has no entries.
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

TEST(Executable, VersionUnderAnotherFileName) {
  TempHome home;
  const auto link = home.path() / "renamed";
  // The binary reached through a symlink named renamed still prints the fixed program name in its
  // version line.
  std::filesystem::create_symlink(SARVEL_BINARY, link);
  for (const char* flag : {"--version", "-V"}) {
    SCOPED_TRACE(flag);
    Outcome r = run({link.string(), flag}, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sarvel-desktop 1.1.1\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Executable, CommandLineErrorsTouchNoFile) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"}, {"skill"}, {"skill", "a", "b"}, {"status", "--version"}, {"uninstall", "now"},
      {"setup", "--force"}, {"init", "\xfe"}, {"help", "nope"}, {std::string(100000, 'z')},
  };
  // Each case runs in its own fresh home, which must still be empty afterwards: a command-line
  // error creates no configuration or data directory.
  for (auto args : cases) {
    SCOPED_TRACE(args.front().substr(0, 20));
    TempHome home;
    args.insert(args.begin(), SARVEL_BINARY);
    Outcome r = run(args, home);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Usage: sarvel-desktop"));
    EXPECT_TRUE(is_empty_dir(home.path()));
  }
}

TEST(Executable, HelpGoesToStdout) {
  TempHome home;
  // Help from the binary goes to stdout with status 0, leaves stderr empty and writes nothing into
  // the home.
  for (auto args : {std::vector<std::string>{"--help"}, {"help", "skill"}, {"hook", "-h"}}) {
    args.insert(args.begin(), SARVEL_BINARY);
    Outcome r = run(args, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Usage: sarvel-desktop"));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(is_empty_dir(home.path()));
}

TEST(Executable, CommandErrorBecomesTheExitReport) {
  TempHome home;
  // An unknown skill name parses fine but the command fails: status 1 and the exit report on
  // stderr, listing the available names.
  Outcome r = run({SARVEL_BINARY, "skill", "x"}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: unknown skill 'x' (available: deep-research, fact-check, find-docs, "
            "news-monitor, competitive-analysis, cite-sources)\n");
}

TEST(Executable, PrintsEmbeddedDocumentsExactly) {
  TempHome home;
  std::string find_docs, search_craft;
  // The expected text comes from embedded_content_table, so the check is that the printed markdown
  // matches it byte for byte with nothing added.
  for (const auto& skill : embedded_content_table().skills) {
    if (skill.name == "find-docs") find_docs = skill.markdown;
  }
  for (const auto& hook : embedded_content_table().hooks) {
    if (hook.name == "search-craft") search_craft = hook.markdown;
  }
  // Without these entries the expected strings would stay empty and the output comparisons below
  // could pass against empty output.
  ASSERT_FALSE(find_docs.empty());
  ASSERT_FALSE(search_craft.empty());

  Outcome skill = run({SARVEL_BINARY, "skill", "find-docs"}, home);
  EXPECT_EQ(skill.status, 0);
  EXPECT_EQ(skill.out, find_docs);
  Outcome hook = run({SARVEL_BINARY, "hook", "search-craft"}, home);
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, search_craft);

  const struct {
    const char* kind;
    const char* name;
    const char* available;
  } unknown[] = {
      {"skill", "Find-Docs", "deep-research, fact-check, find-docs, news-monitor, competitive-analysis, cite-sources"},
      {"skill", "find-docs ", "deep-research, fact-check, find-docs, news-monitor, competitive-analysis, cite-sources"},
      {"skill", "../../etc/passwd", "deep-research, fact-check, find-docs, news-monitor, competitive-analysis, cite-sources"},
      {"hook", "deep-research", "search-craft, research-scope"},
  };
  // Lookup is exact: a different case, a trailing space or a path is unknown, and so is a skill
  // name asked for as a hook.
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.name);
    Outcome r = run({SARVEL_BINARY, c.kind, c.name}, home);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: unknown ") + c.kind + " '" + c.name + "' (available: " +
                         c.available + ")\n");
  }
  EXPECT_TRUE(is_empty_dir(home.path()));
}

TEST(Executable, StartsWithStandardOutputClosed) {
  // `setup` flushes standard output before reading the key; with descriptor
  // 1 closed that flush would fail and end the command.
  TempHome home;
  // The shell closes descriptor 1 with >&- and then execs the binary with $0 and the remaining
  // arguments, so setup starts with no standard output at all.
  ChildProcess child({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", SARVEL_BINARY, "setup"},
                     {{"HOME", home.path().string()},
                      {"SARVEL_API_KEY", std::nullopt},
                      {"SARVEL_URL", "http://127.0.0.1:9"}});
  // The key arrives on stdin, which is then closed, so setup reads this one line and then sees end
  // of input.
  child.write_stdin("srv_closed_stdout_1\n");
  child.close_stdin();
  const auto exit = child.wait(std::chrono::seconds(20));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(child.stderr_text(), "");
  // Success is judged by the stored config file, whose first line holds the key in basic-string
  // form.
  std::ifstream config(home.path() / ".sarvel" / "config.toml");
  std::string line;
  std::getline(config, line);
  EXPECT_EQ(line, "api_key = \"srv_closed_stdout_1\"");
}

}  // namespace
}  // namespace sarvel

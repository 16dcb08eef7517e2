// The command line: one static table of subcommands, each with its handler,
// the parsed `Cli` and the `Command` that `main` runs.
//
// The parser reads the arguments left to right. It never touches a file or
// the network; help, version and usage errors come back as a `ParserExit`
// holding the exact text, the stream and the exit status, which the caller
// writes before ending the process. Pure apart from `colour_choice_from_env`
// (environment and terminal checks); may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "error.h"

namespace sarvel {

// One row of the subcommand table. The `help` subcommand and the -h/--help
// and -V/--version flags are the parser's own and are not part of the table.
struct SubcommandEntry {
  std::string_view name;
  std::string_view help;
  bool takes_name = false;  // exactly one required positional `NAME`
  CommandHandler run = nullptr;
};

// A subcommand as parsed: its table row and its `NAME` (empty for the
// subcommands that take none).
struct Command {
  const SubcommandEntry* subcommand = nullptr;
  std::string name;

  // Runs the row's handler with `name`.
  Result<void> run(Runtime& runtime) const { return subcommand->run(runtime, name); }
};

// The parsed command line: the chosen subcommand, if any.
struct Cli {
  std::optional<Command> subcommand;
};

// The command to run: the chosen subcommand, `serve` when there is none.
Command command_of(const Cli& cli);

// The parser's own ending of the process: help and version (status 0, on
// standard output) or a usage error (status 2, on standard error).
struct ParserExit {
  enum class Stream { Stdout, Stderr };
  Stream stream = Stream::Stdout;
  int status = 0;
  std::string text;
};

// Whether the parser styles its output with terminal escapes, per stream.
struct ColourChoice {
  bool stdout_colour = false;
  bool stderr_colour = false;
};

// The environment variables that decide colour, as read at start-up.
struct ColourEnvironment {
  std::optional<std::string> no_color = std::nullopt;
  std::optional<std::string> clicolor_force = std::nullopt;
  std::optional<std::string> clicolor = std::nullopt;
  std::optional<std::string> term = std::nullopt;
  std::optional<std::string> ci = std::nullopt;
};

// The first rule that applies decides: NO_COLOR non-empty -> no;
// CLICOLOR_FORCE non-empty -> yes; CLICOLOR "0" -> no; not a terminal -> no;
// TERM set and not "dumb", or CLICOLOR set, or CI set -> yes; else no.
bool colour_enabled(const ColourEnvironment& env, bool is_terminal);

// Reads the colour variables and asks whether descriptors 1 and 2 are
// terminals.
ColourChoice colour_choice_from_env();

// Parses `args` (args[0] is the path the program was started by; its
// file-name part is the program name in usage lines).
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args,
                                                 ColourChoice colour = {});

}  // namespace sarvel

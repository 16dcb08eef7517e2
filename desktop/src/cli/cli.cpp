/*
 * Parses the command line into either a chosen subcommand or a finished exit text, and decides per
 * stream whether that text is coloured. A fixed table of eight rows drives subcommand lookup, the
 * help listing and misspelling suggestions. Parser reads the arguments left to right, handles
 * flags and the `help` word itself, and hands everything after a subcommand word to that
 * subcommand's own loop. Help and version texts are styled for standard output and usage errors
 * for standard error, so each stream is coloured on its own. colour_choice_from_env reads the
 * environment and terminal state that parse_command_line then receives.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "config/settings.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

// Row order matters: the first row is the default, command_list prints rows in this order, and a
// suggestion tie goes to the earlier row. The third field marks `skill` and `hook` as the only
// rows taking a NAME.
constexpr std::array<SubcommandEntry, 8> kSubcommands = {{
    {"serve", "Run the MCP server on stdio (default)", false, &serve_command},
    {"setup", "Store your Sarvel API key", false, &setup_command},
    {"init", "(Re)install skills, the research agent, and hooks into ~/.claude", false, &init_command},
    {"uninstall", "Remove installed skills, agent, hooks, and local data", false, &uninstall_command},
    {"status", "Show installation and key status", false, &status_command},
    {"diagnose", "Connectivity self-test against the Sarvel API", false, &diagnose_command},
    {"skill", "Print an embedded skill's markdown to stdout", true, &skill_command},
    {"hook", "Print an embedded hook's markdown to stdout (Claude Code calls this)", true, &hook_command},
}};

// The subcommand run when none is given.
constexpr const SubcommandEntry& kDefaultSubcommand = kSubcommands[0];

// `help` is handled by the parser rather than by a table row, yet it is listed after the rows and
// is also offered as a suggestion.
constexpr std::string_view kHelpName = "help";
constexpr std::string_view kHelpHelp = "Print this message or the help of the given subcommand(s)";

constexpr std::string_view kProgramName = "sarvel-desktop";
constexpr std::string_view kAbout = "Sarvel research toolkit (local MCP server)";

// Terminal styling of the parser's output; every call returns `text`
// unchanged when colour is off.
class Style {
 public:
  explicit Style(bool on) : on_(on) {}
  std::string header(std::string_view text) const { return wrap("\x1b[1m\x1b[4m", text); }
  std::string literal(std::string_view text) const { return wrap("\x1b[1m", text); }
  std::string error(std::string_view text) const { return wrap("\x1b[1m\x1b[31m", text); }
  std::string invalid(std::string_view text) const { return wrap("\x1b[33m", text); }
  std::string valid(std::string_view text) const { return wrap("\x1b[32m", text); }

 private:
  // With colour on, the text is framed by the given code in front and a closing sequence behind;
  // with colour off, no escape byte is added at all.
  std::string wrap(std::string_view code, std::string_view text) const {
    if (!on_) return std::string(text);
    return std::string(code) + std::string(text) + "\x1b[0m";
  }
  bool on_;
};

// The number of spaces needed to reach `column` after `used` characters, and never a negative
// count: used 5 and column 11 give 6 spaces, while used 12 and column 11 give none.
std::string padding(std::size_t used, std::size_t column) {
  return std::string(column > used ? column - used : 0, ' ');
}

// An exact, case-sensitive byte match over the table, so "Serve" is not found.
const SubcommandEntry* find_subcommand(std::string_view name) {
  for (const auto& entry : kSubcommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Jaro similarity of two byte strings, 0 (nothing alike) to 1 (equal).
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // The match window is half the longer length minus one, and never below 0. For "serv" against
  // "serve", 5 / 2 = 2 gives a window of 1, so a character may match only one place to either
  // side.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      // Each character of `a` takes the first unmatched equal character of `b` inside its window,
      // so no character of `b` is counted twice.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Both strings hold the same number of matched characters, so `j` always finds a matched
  // position in `b` before running off the end. Matched pairs that differ in order count as
  // transpositions, and the formula halves that count.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // For "serv" against "serve", all 4 characters match in order: (4/4 + 4/5 + (4 - 0)/4) / 3 =
  // 0.933, which is above the 0.7 needed to be suggested.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

// The known subcommand most like `typed`, when it is alike enough to suggest.
// Never `typed` itself: a word that was just refused is no suggestion.
std::optional<std::string_view> similar_subcommand(std::string_view typed) {
  std::optional<std::string_view> best;
  // A candidate must score strictly above 0.7. Because of the strict comparison, a later candidate
  // with an equal score never replaces an earlier one.
  double best_score = 0.7;
  auto consider = [&](std::string_view name) {
    if (name == typed) return;
    double score = jaro(typed, name);
    if (score > best_score) {
      best_score = score;
      best = name;
    }
  };
  // Table rows are tried first and `help` last, so on a tie a table row wins.
  for (const auto& entry : kSubcommands) consider(entry.name);
  consider(kHelpName);
  return best;
}

// Keeps a reference to the argument vector, so the vector must outlive the parser. `out_` styles
// the help and version texts, which go to standard output. `err_` styles the usage errors, which
// go to standard error.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, ColourChoice colour)
      : args_(args), out_(colour.stdout_colour), err_(colour.stderr_colour) {
    if (!args.empty()) {
      // The program name is the file-name part of args[0], decoded lossily so that bad bytes
      // cannot stop the parse. For example, "/usr/bin/sarvel-desktop" gives "sarvel-desktop".
      bin_ = utf8::decode_lossy(std::filesystem::path(args[0]).filename().native());
    }
    // Covers both an empty argument list and an args[0] whose file-name part is empty.
    if (bin_.empty()) bin_ = std::string(kProgramName);
  }

  // Every branch of the loop returns or breaks, so only the first argument after args[0] is
  // decided here; the chosen subcommand's loop reads the rest. With no arguments the result has no
  // subcommand, and command_of then picks `serve`.
  std::variant<Cli, ParserExit> parse() {
    for (std::size_t i = 1; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // The UTF-8 check comes before any flag or subcommand match, so a bad argument is always
      // reported as invalid UTF-8.
      if (!utf8::is_valid(arg)) return invalid_utf8(top_usage(err_));
      // At top level, a lone "--" means no subcommand. Any word after it is unexpected, even a
      // valid subcommand name.
      if (arg == "--") {
        if (i + 1 < args_.size()) return unexpected(args_[i + 1], top_usage(err_));
        break;
      }
      if (arg.starts_with("--")) {
        if (arg == "--help") return print(top_help());
        if (arg == "--version") return print(version_text());
        return unexpected(arg, top_usage(err_));
      }
      // Only the first letter of a short-flag cluster is looked at, since each branch returns.
      // "-hx" prints help, while "-xh" is an error naming "-x". A lone "-" is not a flag and falls
      // through to the unrecognized-subcommand error.
      if (arg.size() > 1 && arg[0] == '-') {
        for (std::size_t k = 1; k < arg.size(); ++k) {
          if (arg[k] == 'h') return print(top_help());
          if (arg[k] == 'V') return print(version_text());
          return unexpected(short_flag_text(arg, k), top_usage(err_));
        }
      }
      // `help` is checked before the table because it is not a table row.
      if (arg == kHelpName) return help_subcommand(i + 1);
      if (const SubcommandEntry* entry = find_subcommand(arg)) return subcommand(*entry, i + 1);
      return unrecognized_subcommand(arg, top_usage(err_));
    }
    return Cli{};
  }

 private:
  // Once "--" has been seen, flags are read as ordinary words. For example, "skill -- -h" takes
  // "-h" as the NAME. The first plain word fills NAME, and any other word is unexpected, as in
  // "skill a b" (rejects 'b') or "status x" (rejects 'x').
  std::variant<Cli, ParserExit> subcommand(const SubcommandEntry& entry, std::size_t first) {
    std::optional<std::string> name;
    bool positional_only = false;
    for (std::size_t i = first; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      if (!utf8::is_valid(arg)) return invalid_utf8(sub_usage(err_, entry));
      if (!positional_only) {
        if (arg == "--") {
          positional_only = true;
          continue;
        }
        if (arg.starts_with("--")) {
          if (arg == "--help") return print(sub_help(entry));
          return unexpected(arg, sub_usage(err_, entry));
        }
        if (arg.size() > 1 && arg[0] == '-') {
          for (std::size_t k = 1; k < arg.size(); ++k) {
            if (arg[k] == 'h') return print(sub_help(entry));
            return unexpected(short_flag_text(arg, k), sub_usage(err_, entry));
          }
        }
      }
      if (entry.takes_name && !name) {
        name = arg;
        continue;
      }
      return unexpected(arg, sub_usage(err_, entry));
    }
    // A missing NAME is reported only after every word has been read, so an "-h" anywhere after
    // the subcommand still prints help first. Bare "skill" ends with status 2.
    if (entry.takes_name && !name) {
      return usage_error(err_.error("error:") + " the following required arguments were not provided:\n  " +
                             err_.valid("<NAME>") + "\n",
                         sub_usage(err_, entry));
    }
    // `name` is empty for subcommands that take no NAME.
    return Cli{.subcommand = Command{.subcommand = &entry, .name = name.value_or("")}};
  }

  // "help" alone prints the top help, "help help" prints this word's own help, and "help X" prints
  // X's help. Any dash word, including "--help" and "--", is unexpected here. At most one word may
  // follow "help".
  std::variant<Cli, ParserExit> help_subcommand(std::size_t first) {
    if (first >= args_.size()) return print(top_help());
    const std::string& arg = args_[first];
    if (!utf8::is_valid(arg)) return invalid_utf8(help_usage(err_));
    if (arg.size() > 1 && arg[0] == '-') return unexpected(arg, help_usage(err_));
    std::string text;
    if (arg == kHelpName) {
      text = help_help();
    } else if (const SubcommandEntry* entry = find_subcommand(arg)) {
      text = sub_help(*entry);
    } else {
      return unrecognized_subcommand(arg, top_usage(err_));
    }
    // None of the subcommands has subcommands of its own, so there is
    // nothing to suggest instead of the next word.
    if (first + 1 < args_.size()) {
      const std::string& extra = args_[first + 1];
      if (!utf8::is_valid(extra)) return invalid_utf8(top_usage(err_));
      return unrecognized_subcommand(extra, top_usage(err_), /*suggest=*/false);
    }
    return print(text);
  }

  // "-x" for the unknown letter at `k` of a cluster such as "-hx"; a
  // multi-byte character is shown whole.
  static std::string short_flag_text(const std::string& arg, std::size_t k) {
    // `end` starts at the letter and is moved past one whole character. The caller has already
    // checked that `arg` is valid UTF-8.
    std::size_t end = k;
    std::string_view rest(arg);
    utf8::decode_next(rest, end);
    return "-" + arg.substr(k, end - k);
  }

  // --- texts -------------------------------------------------------------

  std::string version_text() const {
    return std::string(kProgramName) + " " + std::string(kVersion) + "\n";
  }

  std::string top_usage(const Style& s) const { return s.literal(bin_) + " [COMMAND]"; }
  std::string help_usage(const Style& s) const {
    return s.literal(bin_ + " help") + " [COMMAND]...";
  }
  std::string sub_usage(const Style& s, const SubcommandEntry& entry) const {
    std::string usage = s.literal(bin_ + " " + std::string(entry.name));
    if (entry.takes_name) usage += " <NAME>";
    return usage;
  }

  std::string command_list() const {
    // The name column is as wide as the longest name, counting `help` ("uninstall", 9 bytes), plus
    // two spaces. "serve" therefore gets 11 - 5 = 6 spaces, and every help text starts in the same
    // column.
    std::size_t width = kHelpName.size();
    for (const auto& entry : kSubcommands) width = std::max(width, entry.name.size());
    std::string text = out_.header("Commands:") + "\n";
    auto row = [&](std::string_view name, std::string_view help) {
      text += "  " + out_.literal(name) + padding(name.size(), width + 2) + std::string(help) + "\n";
    };
    for (const auto& entry : kSubcommands) row(entry.name, entry.help);
    row(kHelpName, kHelpHelp);
    return text;
  }

  std::string top_help() const {
    std::string text = std::string(kAbout) + "\n\n";
    text += out_.header("Usage:") + " " + top_usage(out_) + "\n\n";
    text += command_list() + "\n";
    text += out_.header("Options:") + "\n";
    text += "  " + out_.literal("-h") + ", " + out_.literal("--help") + "     Print help\n";
    text += "  " + out_.literal("-V") + ", " + out_.literal("--version") + "  Print version\n";
    return text;
  }

  std::string sub_help(const SubcommandEntry& entry) const {
    std::string text = std::string(entry.help) + "\n\n";
    text += out_.header("Usage:") + " " + sub_usage(out_, entry) + "\n\n";
    if (entry.takes_name) {
      text += out_.header("Arguments:") + "\n  <NAME>\n\n";
    }
    text += out_.header("Options:") + "\n";
    text += "  " + out_.literal("-h") + ", " + out_.literal("--help") + "  Print help\n";
    return text;
  }

  std::string help_help() const {
    std::string text = std::string(kHelpHelp) + "\n\n";
    text += out_.header("Usage:") + " " + help_usage(out_) + "\n\n";
    text += command_list();
    return text;
  }

  // --- exits -------------------------------------------------------------

  static ParserExit print(std::string text) {
    return ParserExit{.stream = ParserExit::Stream::Stdout, .status = 0, .text = std::move(text)};
  }

  ParserExit usage_error(std::string first_lines, const std::string& usage,
                         const std::string& tip = {}) const {
    // `first_lines` already ends with a line feed, so this extra one leaves a blank line before
    // the tip or the usage line.
    std::string text = std::move(first_lines) + "\n";
    if (!tip.empty()) text += tip + "\n";
    text += err_.header("Usage:") + " " + usage + "\n\n";
    text += "For more information, try '" + err_.literal("--help") + "'.\n";
    return ParserExit{.stream = ParserExit::Stream::Stderr, .status = 2, .text = std::move(text)};
  }

  ParserExit unexpected(const std::string& arg, const std::string& usage) const {
    return usage_error(err_.error("error:") + " unexpected argument '" + err_.invalid(arg) + "' found\n",
                       usage);
  }

  // `suggest`: whether the program's subcommands are the choices at the
  // place of `arg`, so that a similar one may be offered as a tip.
  ParserExit unrecognized_subcommand(const std::string& arg, const std::string& usage,
                                     bool suggest = true) const {
    std::string tip;
    // A tip is added only when suggestions are allowed and a close enough name exists.
    if (auto similar = suggest ? similar_subcommand(arg) : std::nullopt) {
      tip = "  " + err_.valid("tip:") + " a similar subcommand exists: '" + err_.valid(*similar) + "'\n";
    }
    return usage_error(
        err_.error("error:") + " unrecognized subcommand '" + err_.invalid(arg) + "'\n", usage, tip);
  }

  ParserExit invalid_utf8(const std::string& usage) const {
    return usage_error(err_.error("error:") + " invalid UTF-8 was detected in one or more arguments\n",
                       usage);
  }

  // A reference rather than a copy: the parser is only valid while the caller's vector lives.
  const std::vector<std::string>& args_;
  Style out_;
  Style err_;
  std::string bin_;
};

// Keeps "set but empty" apart from "unset". colour_enabled relies on this, because an empty
// CLICOLOR or CI still counts as set.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Command command_of(const Cli& cli) {
  // Without a subcommand the result is the `serve` row with an empty name.
  return cli.subcommand.value_or(Command{.subcommand = &kDefaultSubcommand, .name = {}});
}

bool colour_enabled(const ColourEnvironment& env, bool is_terminal) {
  // The rules are tried in order and the first that applies wins. An empty NO_COLOR does not turn
  // colour off. CLICOLOR_FORCE=1 turns it on even for a pipe. On a terminal with TERM=dumb, a set
  // CLICOLOR=1 still turns it on.
  if (env.no_color && !env.no_color->empty()) return false;
  if (env.clicolor_force && !env.clicolor_force->empty()) return true;
  if (env.clicolor && *env.clicolor == "0") return false;
  if (!is_terminal) return false;
  if ((env.term && *env.term != "dumb") || env.clicolor || env.ci) return true;
  return false;
}

ColourChoice colour_choice_from_env() {
  ColourEnvironment vars{
      .no_color = env("NO_COLOR"),
      .clicolor_force = env("CLICOLOR_FORCE"),
      .clicolor = env("CLICOLOR"),
      .term = env("TERM"),
      .ci = env("CI"),
  };
  // Each descriptor is tested separately, so with standard error redirected to a file, standard
  // output can stay coloured. isatty returns 1 only for a terminal.
  return ColourChoice{
      .stdout_colour = colour_enabled(vars, ::isatty(STDOUT_FILENO) == 1),
      .stderr_colour = colour_enabled(vars, ::isatty(STDERR_FILENO) == 1),
  };
}

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args,
                                                 ColourChoice colour) {
  // The parser lives only for this expression, which keeps its reference to `args` valid.
  return Parser(args, colour).parse();
}

}  // namespace sarvel

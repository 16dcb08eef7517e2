// The Markdown documents built into the program: six skills and a research
// agent that the installer writes into Claude's directory, and two hook texts
// that the `hook` subcommand prints before a search or research call.
//
// The texts are compiled in from desktop/src/install/docs/*.md; nothing is
// read from disk at run time. The table is constant and may be read from any
// thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace sarvel {

struct EmbeddedSkill {
  std::string_view name;      // also its directory under `skills`
  std::string_view markdown;  // the whole SKILL.md
};

struct EmbeddedAgent {
  std::string_view file_name;  // the file under `agents`
  std::string_view markdown;
};

struct EmbeddedHook {
  std::string_view name;      // used in the hook command and by `hook NAME`
  std::string_view markdown;  // what `hook NAME` prints
  std::string_view matcher;   // tool-name pattern written into settings.json
};

struct EmbeddedContent {
  std::span<const EmbeddedSkill> skills;
  EmbeddedAgent agent;
  std::span<const EmbeddedHook> hooks;
};

// The documents in their fixed order; every text ends with a line feed.
const EmbeddedContent& embedded_content_table();

// The skill names, then the hook names, in table order.
std::vector<std::string_view> skill_names();
std::vector<std::string_view> hook_names();

}  // namespace sarvel

/*
 * Checks the compiled-in document table that the installer writes out. Skill and hook names must
 * come in a fixed order, and the two hook texts must match exact strings and byte counts. Every
 * skill and the agent must have front matter, one answer template and balanced code fences, and
 * every embedded text must equal its source file under the docs directory byte for byte. The table
 * is read only through embedded_content_table, skill_names and hook_names. skills_and_agent and
 * count exist only to feed the shape checks.
 */
#include "install/embedded.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"

namespace sarvel {
namespace {

using ::testing::ElementsAre;

// The install tests expect the same order in the written files, the report and the status lines,
// so reordering the table changes their output too.
TEST(EmbeddedDocsTest, NamesComeInTableOrder) {
  EXPECT_THAT(skill_names(), ElementsAre("deep-research", "fact-check", "find-docs", "news-monitor",
                                         "competitive-analysis", "cite-sources"));
  EXPECT_THAT(hook_names(), ElementsAre("search-craft", "research-scope"));
  const EmbeddedContent& table = embedded_content_table();
  EXPECT_EQ(table.agent.file_name, "deep-research-agent.md");
  ASSERT_EQ(table.hooks.size(), 2u);
  // These matchers are written into each PreToolUse entry in settings.json, so changing one
  // changes which tool calls the hook is attached to.
  EXPECT_EQ(table.hooks[0].matcher, "mcp__.*__google_search");
  EXPECT_EQ(table.hooks[1].matcher, "mcp__.*__research_topic");
}

// The sizes count bytes, not characters, so each em dash and en dash in the texts adds three bytes
// to the total.
TEST(EmbeddedDocsTest, HookTextsAreExact) {
  const std::string search_craft =
      "# Sarvel search coach\n"
      "\n"
      "This search costs 1 credit — make it count:\n"
      "\n"
      "- One precise question per search. Quote exact phrases (error messages,\n"
      "  product names) with `exact_terms`, and set `site` when the answer lives\n"
      "  on a known domain (docs sites, GitHub, standards bodies).\n"
      "- Freshness matters? Set `date_restrict` (`d7` = past week, `m6` = past\n"
      "  6 months) instead of trusting the ranking to surface recent pages.\n"
      "- Planning to read several results? Extraction is free and runs locally —\n"
      "  follow up with `extract_multiple_webpages` on the top 3–5 links rather\n"
      "  than burning credits on rephrased searches.\n"
      "- Multi-angle question? One `research_topic` call searches once and\n"
      "  synthesizes locally — usually cheaper than a string of searches.\n"
      "- If a page you already extracted this session answers the question, skip\n"
      "  the search entirely.\n";
  const std::string research_scope =
      "# Sarvel research coach\n"
      "\n"
      "Cost: 1 credit for the main search, plus 1 per focus area. Before running:\n"
      "\n"
      "- Phrase `topic` as a scoped question, not keywords — \"How do X and Y\n"
      "  compare for Z?\" beats \"X Y comparison\".\n"
      "- Add `focus_areas` only for genuinely distinct subtopics; each one is an\n"
      "  extra metered search.\n"
      "- `depth` (basic / intermediate / advanced) scales how many sources are\n"
      "  read — extraction is local and free, so depth costs no extra credits.\n"
      "  Default to `intermediate` unless the user asked for exhaustive coverage.\n"
      "- When the synthesis prompt returns, answer strictly from the extracted\n"
      "  evidence and cite the links — don't pad from prior knowledge.\n";
  // `const auto` copies the vector. The checks below only read it.
  const auto hooks = embedded_content_table().hooks;
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].markdown, search_craft);
  EXPECT_EQ(hooks[0].markdown.size(), 848u);
  EXPECT_EQ(hooks[1].markdown, research_scope);
  EXPECT_EQ(hooks[1].markdown.size(), 672u);
}

// Every document as (name, text, expected length) for the shape checks.
struct Document {
  // Views into the table's own storage, which outlives every Document built here.
  std::string_view name;
  std::string_view markdown;
  // The byte length a document is expected to be near; the shape test allows 10 percent either
  // way.
  std::size_t nominal_size;
};

// Pairs skill i with sizes[i], so sizes must have one entry per skill in table order, six now. The
// agent goes last with its own nominal size.
std::vector<Document> skills_and_agent() {
  // Adding a skill to the table needs a matching entry here, or the loop reads past this array.
  const std::size_t sizes[] = {2017, 2458, 2551, 2607, 2575, 2829};
  std::vector<Document> documents;
  const EmbeddedContent& table = embedded_content_table();
  for (std::size_t i = 0; i < table.skills.size(); ++i) {
    documents.push_back({table.skills[i].name, table.skills[i].markdown, sizes[i]});
  }
  documents.push_back({table.agent.file_name, table.agent.markdown, 5152});
  return documents;
}

// The search resumes one byte after each hit, so overlapping hits count: "```" occurs twice in
// "````".
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(EmbeddedDocsTest, SkillsAndAgentHaveTheirShape) {
  const auto& skills = embedded_content_table().skills;
  for (const Document& doc : skills_and_agent()) {
    SCOPED_TRACE(doc.name);
    EXPECT_TRUE(doc.markdown.ends_with("\n"));
    // Every document, including the agent, opens with YAML-style front matter whose first key is
    // name.
    EXPECT_TRUE(doc.markdown.starts_with("---\nname: "));
    // Close to the intended length (the prose is ours, the structure fixed).
    EXPECT_NEAR(static_cast<double>(doc.markdown.size()), static_cast<double>(doc.nominal_size),
                doc.nominal_size * 0.1);
    // The markdown fence opens the template; its closing plain fence is one of the fences counted
    // on the next line.
    EXPECT_EQ(count(doc.markdown, "```markdown\n"), 1u) << "exactly one answer template";
    // One template opened with ```markdown and closed with ``` gives two; any odd total means a
    // fence is left open.
    EXPECT_EQ(count(doc.markdown, "```") % 2, 0u) << "fences are balanced";
  }
  for (const EmbeddedSkill& skill : skills) {
    SCOPED_TRACE(skill.name);
    // Pins name as the first key and description as the second, with the name taken from the
    // table.
    const std::string front = "---\nname: " + std::string(skill.name) + "\ndescription: ";
    EXPECT_TRUE(skill.markdown.starts_with(front));
    const auto hint = skill.markdown.find("\nargument-hint: ");
    ASSERT_NE(hint, std::string_view::npos);
    // The search starts at the hint, so a "---" inside the description cannot be taken as the end
    // of the front matter.
    const auto close = skill.markdown.find("\n---\n\n# ", hint);
    ASSERT_NE(close, std::string_view::npos);
    // The slice starts with the newline before argument-hint. Finding no further newline proves
    // argument-hint is one line and the last key before the closing "---".
    EXPECT_EQ(skill.markdown.substr(hint, close - hint).find('\n', 1), std::string_view::npos)
        << "front matter is name, description, argument-hint";
    // Each skill body must use the argument placeholder in bold at least once.
    EXPECT_NE(skill.markdown.find("**$ARGUMENTS**"), std::string_view::npos);
  }
  const std::string_view agent = embedded_content_table().agent.markdown;
  // The agent's description is a folded block (">"), so its text starts on the next, indented
  // line.
  EXPECT_TRUE(agent.starts_with("---\nname: deep-research-agent\ndescription: >\n  Use this agent"));
  // color is the last front-matter key, and the body starts right after the blank line.
  EXPECT_NE(agent.find("\ncolor: purple\n---\n\nYou are a Deep Research Specialist."), std::string_view::npos);
  EXPECT_TRUE(agent.ends_with("`RESEARCH COMPLETE — N sources, M findings, confidence: [HIGH|MEDIUM|LOW]`\n"));
}

TEST(EmbeddedDocsTest, TextsAreTheSourceFiles) {
  // The build compiles docs/*.md in; what the program carries must be those
  // files byte for byte, so an edited document never ships stale.
  const std::string docs = std::string(SARVEL_SOURCE_DIR) + "/desktop/src/install/docs/";
  // Skills and hooks are stored without an extension and get ".md" appended. The agent's file_name
  // already ends in ".md", so it is used as is.
  const auto read = [&](std::string_view name) {
    return testing::read_file(docs + std::string(name) + (name.ends_with(".md") ? "" : ".md"));
  };
  const EmbeddedContent& table = embedded_content_table();
  for (const EmbeddedSkill& skill : table.skills) EXPECT_EQ(skill.markdown, read(skill.name)) << skill.name;
  for (const EmbeddedHook& hook : table.hooks) EXPECT_EQ(hook.markdown, read(hook.name)) << hook.name;
  EXPECT_EQ(table.agent.markdown, read(table.agent.file_name));
}

}  // namespace
}  // namespace sarvel

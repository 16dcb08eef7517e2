/*
 * Collects the compiled-in documents into one function-local static table, built on first use, and
 * derives the skill and hook name lists from it in table order.
 */
#include "install/embedded.h"

namespace sarvel {

// Defined in the source that the build generates from install/docs/*.md
// (desktop/cmake/embedded_docs.cmake): one per file, named after it.
namespace embedded_docs {
// These views are only declared here and are defined in a generated source; a document added there
// also needs its own row in the table below.
extern const std::string_view deep_research_md;
extern const std::string_view fact_check_md;
extern const std::string_view find_docs_md;
extern const std::string_view news_monitor_md;
extern const std::string_view competitive_analysis_md;
extern const std::string_view cite_sources_md;
extern const std::string_view deep_research_agent_md;
extern const std::string_view search_craft_md;
extern const std::string_view research_scope_md;
}  // namespace embedded_docs

const EmbeddedContent& embedded_content_table() {
  using namespace embedded_docs;
  static const EmbeddedSkill skills[] = {
      {"deep-research", deep_research_md},
      {"fact-check", fact_check_md},
      {"find-docs", find_docs_md},
      {"news-monitor", news_monitor_md},
      {"competitive-analysis", competitive_analysis_md},
      {"cite-sources", cite_sources_md},
  };
  // The third field is the tool-name pattern written as the hook's matcher; with_own_hooks also
  // compares against it to find the program's earlier entries.
  static const EmbeddedHook hooks[] = {
      {"search-craft", search_craft_md, "mcp__.*__google_search"},
      {"research-scope", research_scope_md, "mcp__.*__research_topic"},
  };
  // The spans point at the static arrays above, so they stay valid for the whole run.
  static const EmbeddedContent content{
      .skills = skills,
      .agent = {"deep-research-agent.md", deep_research_agent_md},
      .hooks = hooks,
  };
  return content;
}

std::vector<std::string_view> skill_names() {
  std::vector<std::string_view> names;
  for (const EmbeddedSkill& skill : embedded_content_table().skills) names.push_back(skill.name);
  return names;
}

std::vector<std::string_view> hook_names() {
  std::vector<std::string_view> names;
  for (const EmbeddedHook& hook : embedded_content_table().hooks) names.push_back(hook.name);
  return names;
}

}  // namespace sarvel

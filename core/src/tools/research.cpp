/*
 * Carries out research_topic in stages. plan_research turns the parameters into queries and
 * limits, and search_all runs each query in turn and pools the hits. rank_results drops repeated
 * links, sorts by quality score and cuts the list to the source limit. fetch_top then starts a
 * page extraction for each of the first ranked results at once and collects them in rank order.
 * Ranked results whose page did not arrive stay in as snippet-only sources, and synthesis_prompt
 * assembles everything into one Markdown prompt, so failed searches or fetches shrink the source
 * list instead of failing the call.
 */
#include "tools/research.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

#include "log/log.h"
#include "runtime/task.h"
#include "search/search_provider.h"

namespace sarvel {
namespace {

// Limits applied in plan_research: num_sources defaults to 5 and is clamped to 1..10, focus areas
// past the fifth are dropped, and no query asks for more than 10 results.
constexpr std::uint32_t kDefaultSources = 5;
constexpr std::uint32_t kMaxSources = 10;
constexpr std::size_t kMaxFocusAreas = 5;
constexpr std::uint32_t kMaxResultsPerQuery = 10;

// What the requested depth changes in the prompt, and nothing else.
struct DepthTexts {
  std::string_view instructions;
  std::string_view findings_range;
  std::string_view extra_sections;
};

// Any depth other than exactly "basic" or "advanced", including "Basic" or a typo, gets the
// intermediate texts, while the prompt still prints the depth as given.
DepthTexts depth_texts(std::string_view depth) {
  if (depth == "basic") {
    return {"Provide a brief 2-3 paragraph overview with 3-5 key findings.", "3-5", ""};
  }
  if (depth == "advanced") {
    return {"Provide an in-depth analysis with 7-10 findings, detailed themes, contradictions "
            "between sources, and actionable recommendations.",
            "7-10",
            "\n## Contradictions Between Sources\n[Note any conflicts or disagreements found]\n\n"
            "## Recommendations\n[Actionable recommendations based on the research]"};
  }
  return {"Provide a comprehensive analysis with 5-7 key findings, common themes, and practical "
          "takeaways.",
          "5-7", ""};
}

// The search plan of one call, worked out once from its parameters.
struct ResearchPlan {
  std::string depth;
  std::uint32_t source_limit = kDefaultSources;  // N, 1 to 10
  std::vector<std::string> focus;                // at most five entries
  std::vector<std::string> queries;              // the topic, then topic + " " + focus
  std::uint32_t results_per_query = 0;           // R
};

// Each query asks for ceil(N / queries) + 2 results, capped at 10. For example, N = 7 with two
// focus areas makes 3 queries, so ceil(7/3) = 3 and 5 results each. N = 10 with no focus areas
// gives 12, which the cap cuts to 10.
ResearchPlan plan_research(const ResearchTopicParams& params) {
  ResearchPlan plan;
  plan.depth = params.depth.value_or("intermediate");
  plan.source_limit = std::clamp<std::uint32_t>(params.num_sources.value_or(kDefaultSources), 1, kMaxSources);
  if (params.focus_areas) {
    const auto& areas = *params.focus_areas;
    // Keeps the first five focus areas in their given order; an empty list adds no queries.
    plan.focus.assign(areas.begin(), areas.begin() + std::min(areas.size(), kMaxFocusAreas));
  }
  plan.queries.push_back(params.topic);
  for (const std::string& area : plan.focus) plan.queries.push_back(params.topic + " " + area);
  const auto query_count = static_cast<std::uint32_t>(plan.queries.size());
  // Ceiling division; query_count is at least 1 because the topic itself is always the first
  // query.
  const std::uint32_t per_query = (query_count + plan.source_limit - 1) / query_count;
  plan.results_per_query = std::min(per_query + 2, kMaxResultsPerQuery);
  return plan;
}

// Orders by score, highest first. NaN never comes from the service (scores
// are JSON numbers), but a NaN must not break the sort's ordering contract:
// it ranks below every number and equal to other NaNs. 0 and -0 are equal.
bool ranks_before(const SearchResult& a, const SearchResult& b) {
  if (std::isnan(a.quality_score)) return false;
  if (std::isnan(b.quality_score)) return true;
  // A strict comparison keeps this a strict weak ordering: equal scores compare false both ways,
  // so the stable sort leaves them in the order the searches returned them.
  return a.quality_score > b.quality_score;
}

// The pool without repeated links (first copy kept), ranked, cut to `limit`.
std::vector<SearchResult> rank_results(std::vector<SearchResult> pool, std::uint32_t limit) {
  std::unordered_set<std::string> seen;
  std::vector<SearchResult> kept;
  kept.reserve(pool.size());
  for (SearchResult& result : pool) {
    // insert returns false for a link already seen, so the copy from the earliest query wins even
    // when a later copy scores higher; the deduplication happens before ranking.
    if (seen.insert(result.link).second) kept.push_back(std::move(result));
  }
  std::stable_sort(kept.begin(), kept.end(), ranks_before);
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

struct FetchedSource {
  std::string link;
  content::ExtractedPage page;
};

// Numbering runs on across both lists: fetched pages are sources 1..F and snippet-only results
// follow from F+1, which is the numbering the prompt's "(Source N)" attribution refers to.
std::string sources_text(const std::vector<FetchedSource>& fetched,
                         const std::vector<const SearchResult*>& snippet_only) {
  std::string text;
  std::size_t number = 0;
  for (const FetchedSource& source : fetched) {
    const content::ExtractedPage& page = source.page;
    text += "\n\n=== SOURCE " + std::to_string(++number) + " ===\nTitle: " + page.title +
            "\nURL: " + source.link + "\nDescription: " + page.description +
            "\nWord Count: " + std::to_string(page.word_count) + "\nSummary: " + page.summary +
            "\n\nContent:\n" + page.content + "\n";
  }
  for (const SearchResult* result : snippet_only) {
    text += "\n\n=== SOURCE " + std::to_string(++number) + " (snippet only) ===\nTitle: " +
            result->title + "\nURL: " + result->link + "\nSnippet: " + result->snippet + "\n";
  }
  return text;
}

std::string focus_block(const std::vector<std::string>& focus) {
  // With no focus areas the block is empty and the prompt keeps only the blank line that follows
  // it.
  if (focus.empty()) return {};
  std::string joined;
  for (std::size_t k = 0; k < focus.size(); ++k) {
    if (k > 0) joined += ", ";
    joined += focus[k];
  }
  return "\n**Focus Areas to address:** " + joined +
         "\n\nFor each focus area provide:\n1. A dedicated summary paragraph\n2. 3-5 key points\n"
         "3. Best practices or recommendations\n";
}

std::string synthesis_prompt(const std::string& topic, const ResearchPlan& plan,
                             const std::vector<FetchedSource>& fetched,
                             const std::vector<const SearchResult*>& snippet_only) {
  const DepthTexts texts = depth_texts(plan.depth);
  std::string prompt;
  prompt += "# RESEARCH SYNTHESIS TASK\n\nYou are analyzing research on: **\"" + topic + "\"**\n\n";
  prompt += "**Analysis Depth:** " + plan.depth + "\n";
  prompt += "**Total Sources:** " + std::to_string(fetched.size() + snippet_only.size()) + " (" +
            std::to_string(fetched.size()) + " with full content, " +
            std::to_string(snippet_only.size()) + " snippet-only)\n";
  prompt += focus_block(plan.focus) + "\n";
  prompt += "**Instructions:** " + std::string(texts.instructions) + "\n\n";
  prompt += "**Research Sources:**\n" + sources_text(fetched, snippet_only) + "\n\n---\n\n";
  prompt +=
      "**Required Output Format:**\n\n## Executive Summary\n[Comprehensive 3-6 paragraph synthesis "
      "of findings]\n\n";
  prompt += "## Key Findings\n[" + std::string(texts.findings_range) +
            " numbered findings with source attribution (Source N)]\n\n";
  // extra_sections is non-empty only for "advanced", which adds the Contradictions and
  // Recommendations sections after Common Themes.
  prompt += "## Common Themes\n[Bulleted list of themes that appear across multiple sources]\n" +
            std::string(texts.extra_sections) + "\n\nBegin your analysis:";
  return prompt;
}

// Runs the searches strictly one after another; a failed one is logged and
// contributes nothing.
asio::awaitable<std::vector<SearchResult>> search_all(const SearchProvider& provider,
                                                      const ResearchPlan& plan) {
  std::vector<SearchResult> pool;
  for (const std::string& query : plan.queries) {
    SearchRequest request;
    request.query = query;
    request.results_per_page = plan.results_per_query;
    // Every query asks for the first page only; results_per_query comes from the plan.
    request.start = 0;
    auto outcome = co_await provider.search(request);
    if (!outcome) {
      log_warn(kResearchLogTarget, "Search query '" + query + "' failed: " + outcome.error().text());
      continue;
    }
    for (SearchResult& result : *outcome) pool.push_back(std::move(result));
  }
  co_return pool;
}

// The task of one source: owns its client and budget references and its
// link, so it may outlive the call that started it. Fetches the link as
// Markdown; the page comes back without the views that the prompt does not
// show (`text`, `html`), which may be large.
asio::awaitable<Result<content::ExtractedPage, ExtractError>> extract_for_research(
    std::shared_ptr<http::HttpClient> page_client, std::shared_ptr<WeightedSemaphore> extraction_budget,
    std::string link) {
  auto page = co_await fetch_and_extract(std::move(page_client), std::move(extraction_budget), std::move(link),
                                         kResearchMaxLength, "markdown");
  if (page) {
    // Dropping these views as soon as a page arrives keeps only the Markdown fields alive while
    // the other fetches are awaited and the prompt is built.
    page->text = std::string();
    page->html = std::string();
  }
  co_return page;
}

// Fetches the top of the ranking concurrently and collects the pages in rank
// order; failures are logged and left out.
asio::awaitable<std::vector<FetchedSource>> fetch_top(const ResearchServer& server,
                                                      const std::vector<SearchResult>& kept) {
  // At most five pages are fetched, taken from the top of the ranking; results below that are
  // shown as snippets only.
  const std::size_t count = std::min(kept.size(), kResearchMaxFetches);
  auto executor = co_await asio::this_coro::executor;
  std::vector<JoinHandle<Result<content::ExtractedPage, ExtractError>>> tasks;
  tasks.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // All tasks are started before the first join, so the fetches overlap; joining in index order
    // keeps fetched in rank order even when a later page finishes first.
    tasks.push_back(
        spawn(executor, extract_for_research(server.page_client, server.extraction_budget, kept[k].link)));
  }

  std::vector<FetchedSource> fetched;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& link = kept[k].link;
    auto joined = co_await tasks[k].join();
    // Two levels of failure: the outer Result reports the task itself failing, the inner one a
    // failed extraction; both only log and skip the source.
    if (!joined) {
      log_warn(kResearchLogTarget, "Task panicked for " + link + ": " + joined.error().message());
    } else if (!*joined) {
      log_warn(kResearchLogTarget, "Extraction failed for " + link + ": " + joined->error().text());
    } else {
      fetched.push_back({link, std::move(*joined).value()});
    }
  }
  co_return fetched;
}

}  // namespace

asio::awaitable<CallToolResult> handle_research_topic(const ResearchServer& server,
                                                      ResearchTopicParams params) {
  const ResearchPlan plan = plan_research(params);

  std::vector<SearchResult> pool = co_await search_all(*server.provider, plan);
  // An empty pool, whether from no hits or from every search failing, is answered as a successful
  // text result, not an error.
  if (pool.empty()) {
    co_return CallToolResult::success("No search results found for topic: \"" + params.topic +
                                      "\".\n\nTry a different or broader query.");
  }

  const std::vector<SearchResult> kept = rank_results(std::move(pool), plan.source_limit);
  const std::vector<FetchedSource> fetched = co_await fetch_top(server, kept);

  // The views point into fetched, which outlives this set. A ranked result becomes snippet-only
  // when its page was never fetched or its fetch failed, and because kept has no repeated links
  // each result lands in exactly one list.
  std::unordered_set<std::string_view> fetched_links;
  for (const FetchedSource& source : fetched) fetched_links.insert(source.link);
  std::vector<const SearchResult*> snippet_only;
  for (const SearchResult& result : kept) {
    if (!fetched_links.contains(result.link)) snippet_only.push_back(&result);
  }

  co_return CallToolResult::success(synthesis_prompt(params.topic, plan, fetched, snippet_only));
}

}  // namespace sarvel

// The body of the `research_topic` tool: searches the topic and up to five
// focus-area variants one after another, pools and ranks the results, fetches
// the best five pages concurrently and answers with a synthesis prompt for
// the calling assistant.
//
// Runs in the task of its request; any number of calls may run at once on
// any worker threads. The server handler is only read and must outlive the
// call. A failed search or page fetch is logged as a warning (target
// `sarvel_core::tools::research`) and left out; the tool never answers with
// an error result.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "page/fetch.h"
#include "tools/call_tool_result.h"
#include "tools/params.h"
#include "tools/research_server.h"

namespace sarvel {

// The log target of the tool's warnings.
inline constexpr const char* kResearchLogTarget = "sarvel_core::tools::research";
// At most this many of the best results are fetched in full.
inline constexpr std::size_t kResearchMaxFetches = 5;
// Each fetched source is cut to this many characters of Markdown.
inline constexpr std::uint64_t kResearchMaxLength = 4000;

asio::awaitable<CallToolResult> handle_research_topic(const ResearchServer& server,
                                                      ResearchTopicParams params);

}  // namespace sarvel

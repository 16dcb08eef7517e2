// The bodies of the two page tools: `extract_webpage_content` (one page, in
// full or as a preview) and `extract_multiple_webpages` (up to five pages
// fetched at once, one short block each).
//
// Both run in the task of their request and may be called from any worker
// thread at once; the server handler is only read and must outlive the call.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "page/fetch.h"
#include "tools/call_tool_result.h"
#include "tools/params.h"
#include "tools/research_server.h"

namespace sarvel {

// At most this many URLs of a batch are fetched; the rest are dropped.
inline constexpr std::size_t kBatchMaxUrls = 5;
// Each page of a batch is extracted with this many characters at most.
inline constexpr std::uint64_t kBatchMaxLength = 2000;

// A header (title, URL, description, counts, summary) and then the page's
// `content` when `full_content` is true, its 500-character Markdown preview
// otherwise. A fetch failure is an error result "Extraction error: {}".
asio::awaitable<CallToolResult> handle_extract_webpage_content(const ResearchServer& server,
                                                               ExtractWebpageParams params);

// One block per kept URL, in list order whichever page answers first; a page
// that fails, or whose task fails, gets an error block. Always a success;
// "No URLs provided." for an empty list.
asio::awaitable<CallToolResult> handle_extract_multiple_webpages(const ResearchServer& server,
                                                                 ExtractMultipleParams params);

}  // namespace sarvel

/*
 * Implements the two page tools on top of `fetch_and_extract`, with the server's `page_client` and
 * `extraction_budget` used for every fetch. The single-page handler fetches with the caller's
 * length limit and format, then writes a header followed by either the full content or the
 * preview. The batch handler cuts the URL list to `kBatchMaxUrls` and spawns one
 * `extract_for_batch` task per URL on the current executor. It then joins the tasks in list order,
 * appending a numbered page block or error block for each one.
 */
#include "tools/extract.h"

#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

#include "runtime/task.h"

namespace sarvel {
namespace {

constexpr const char* kDefaultFormat = "markdown";

// The header lines come first, then a "---" separator, then `body` unchanged.
std::string page_text(const content::ExtractedPage& page, const std::string& body) {
  return "**Title:** " + page.title + "\n**URL:** " + page.url + "\n**Description:** " +
         page.description + "\n**Words:** " + std::to_string(page.word_count) + " (~" +
         std::to_string(page.char_count) + " chars)\n\n**Summary:** " + page.summary + "\n\n---\n\n" +
         body;
}

std::string source_heading(std::size_t number) {
  return "--- Source " + std::to_string(number) + " ---\n";
}

// Batch blocks are numbered from 1 and leave out the description and character count.
std::string page_block(std::size_t number, const content::ExtractedPage& page) {
  return source_heading(number) + "**Title:** " + page.title + "\n**URL:** " + page.url +
         "\n**Words:** " + std::to_string(page.word_count) + "\n**Summary:** " + page.summary + "\n\n";
}

std::string error_block(std::size_t number, const std::string& url, const std::string& message) {
  return source_heading(number) + "**URL:** " + url + "\n**Error:** " + message + "\n\n";
}

// The task of one batch page: owns its client and budget references and its
// strings, so it may outlive the call that started it. The page comes back
// without the views that no batch block shows (`content`, `text`, `html`),
// which may be large and would otherwise wait, one per finished page, for
// the batch to reach them.
asio::awaitable<Result<content::ExtractedPage, ExtractError>> extract_for_batch(
    std::shared_ptr<http::HttpClient> page_client, std::shared_ptr<WeightedSemaphore> extraction_budget,
    std::string url, std::string format) {
  // All four arguments are by-value parameters, so they live in this coroutine's frame and stay
  // valid while the spawned task runs.
  auto page = co_await fetch_and_extract(std::move(page_client), std::move(extraction_budget), std::move(url),
                                         kBatchMaxLength, std::move(format));
  if (page) {
    page->content = std::string();
    page->text = std::string();
    page->html = std::string();
  }
  co_return page;
}

}  // namespace

asio::awaitable<CallToolResult> handle_extract_webpage_content(const ResearchServer& server,
                                                               ExtractWebpageParams params) {
  // With no format given, pages are extracted as "markdown".
  std::string format = params.format.value_or(kDefaultFormat);
  auto page = co_await fetch_and_extract(server.page_client, server.extraction_budget, params.url,
                                         params.max_length, format);
  if (!page) co_return CallToolResult::failure("Extraction error: " + page.error().text());
  // An absent `full_content` counts as false, so the preview is sent.
  const std::string& body = params.full_content.value_or(false) ? page->content : page->preview;
  co_return CallToolResult::success(page_text(*page, body));
}

asio::awaitable<CallToolResult> handle_extract_multiple_webpages(const ResearchServer& server,
                                                                 ExtractMultipleParams params) {
  // URLs beyond the fifth get no block at all; a list of 7 yields 5 blocks.
  if (params.urls.size() > kBatchMaxUrls) params.urls.resize(kBatchMaxUrls);
  if (params.urls.empty()) co_return CallToolResult::success("No URLs provided.");
  const std::string format = params.format.value_or(kDefaultFormat);

  // Every fetch is under way before the first is awaited.
  auto executor = co_await asio::this_coro::executor;
  std::vector<JoinHandle<Result<content::ExtractedPage, ExtractError>>> tasks;
  tasks.reserve(params.urls.size());
  for (const std::string& url : params.urls) {
    // Each task gets its own copies of `url` and `format` through the by-value parameters.
    tasks.push_back(
        spawn(executor, extract_for_batch(server.page_client, server.extraction_budget, url, format)));
  }

  std::string text;
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    const std::size_t number = k + 1;
    const std::string& url = params.urls[k];
    // Awaiting in list order keeps the blocks in order while the other tasks keep running. The
    // outer result reports a failure of the task itself; the inner one reports a failure of the
    // extraction.
    auto joined = co_await tasks[k].join();
    if (!joined) {
      text += error_block(number, url, "task failed: " + joined.error().message());
    } else if (!*joined) {
      text += error_block(number, url, joined->error().text());
    } else {
      text += page_block(number, joined->value());
    }
  }
  co_return CallToolResult::success(std::move(text));
}

}  // namespace sarvel

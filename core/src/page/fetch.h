// Page fetching: the one road by which the research tools read a web page.
//
// `fetch_and_extract` checks the URL, GETs the page on the shared page client
// with browser-like headers and a time-out of its own, decodes the body as
// UTF-8 (invalid bytes become U+FFFD) and extracts every view of it. The
// status code is not examined: an error page is extracted like any other.
// Nothing is logged and nothing is kept between calls.
//
// Any number of fetches may run at once, from any worker thread; they share
// the page client and an extraction budget. Abandoning the coroutine abandons
// the transfer, or its place in the budget's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "content/page.h"
#include "error.h"
#include "http/http_client.h"
#include "runtime/weighted_semaphore.h"

namespace sarvel {

// Why a page could not be fetched.
class ExtractError {
 public:
  enum class Kind { InvalidUrl, FetchFailed };

  // The URL does not parse as an absolute URL; nothing was sent.
  static ExtractError invalid_url(std::string url) {
    return ExtractError(Kind::InvalidUrl, std::move(url), std::nullopt);
  }
  // The exchange failed anywhere from building the request to the end of
  // the body, the time-out included.
  static ExtractError fetch_failed(std::string url, http::HttpError source) {
    return ExtractError(Kind::FetchFailed, std::move(url), std::move(source));
  }

  Kind kind() const { return kind_; }
  // The URL exactly as the caller passed it.
  const std::string& url() const { return url_; }
  // The HTTP client's error; set for FetchFailed only.
  const std::optional<http::HttpError>& source() const { return source_; }

  // "Invalid URL: {url}" or "Failed to fetch {url}: {http error text}".
  std::string text() const;

 private:
  ExtractError(Kind kind, std::string url, std::optional<http::HttpError> source)
      : kind_(kind), url_(std::move(url)), source_(std::move(source)) {}

  Kind kind_;
  std::string url_;
  std::optional<http::HttpError> source_;
};

// The time-out of one page fetch; it replaces the page client's own total
// time-out.
inline constexpr std::chrono::milliseconds kPageFetchTimeout{15000};

// The three request headers of a page fetch, sent in this order; each
// replaces the page client's default of the same name.
inline constexpr const char* kPageUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr const char* kPageAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char* kPageAcceptLanguage = "en-US,en;q=0.9";

// The bytes of page text that may be in extraction at once, over all the
// fetches that share one budget (the server shares one among all its
// requests). Parsing is what costs: an extraction takes about 20 bytes of
// memory per byte of an article's HTML, 35 for short paragraphs and up to 70
// for a page of nothing but tags, so the extractions of the whole server
// stay within about 1.5 GB for ordinary pages and 2.5 GB for pages of short
// paragraphs. It equals the page client's body cap
// (HttpClientOptions::max_body_bytes): the largest page the client accepts
// fills the budget alone, and a page whose decoded text is larger still
// (invalid bytes grow into U+FFFD) counts as the whole budget.
inline constexpr std::size_t kExtractionBudgetBytes = 64u * 1024 * 1024;

// Fetches `url` and extracts it. `max_length` cuts `content` to that many
// characters; `format` "html" or "text" chooses that view for `content`, any
// other text Markdown. `url` comes back in the page exactly as passed.
// The extraction waits, after the body has arrived and before it is parsed,
// for the body's size in `extraction_budget`, and holds it until the parse
// trees are gone. `timeout` exists for tests; callers leave it at its
// default.
// Fails with InvalidUrl when `url` is not an absolute URL (WHATWG rules),
// else with FetchFailed when the HTTP client refuses the request (a scheme
// other than http or https, also after a redirect, gives "builder error" or a
// redirect error), cannot send it, or loses the body.
asio::awaitable<Result<content::ExtractedPage, ExtractError>> fetch_and_extract(
    std::shared_ptr<http::HttpClient> page_client, std::shared_ptr<WeightedSemaphore> extraction_budget,
    std::string url, std::optional<std::uint64_t> max_length, std::string format,
    std::chrono::milliseconds timeout = kPageFetchTimeout);

}  // namespace sarvel

#include "page/fetch.h"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "http/http_url.h"
#include "text/utf8.h"

namespace sarvel {

std::string ExtractError::text() const {
  switch (kind_) {
    case Kind::InvalidUrl:
      return "Invalid URL: " + url_;
    case Kind::FetchFailed:
      return "Failed to fetch " + url_ + ": " + source_->text();
  }
  return {};
}

namespace {

// After a page this large, the memory its parse took goes back to the system
// at once. The allocator would keep it for the next page of the same thread,
// and with a page in extraction on each worker now and then, what it keeps
// adds up to several large pages' worth on every thread. Smaller pages are
// left alone: their memory is little and quickly used again.
constexpr std::size_t kReturnMemoryAfterBytes = 4 * 1024 * 1024;

void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The body as text: moved when it is valid UTF-8 already, else decoded with
// U+FFFD in place of invalid sequences (and the bytes freed).
std::string body_text(std::string&& bytes) {
  if (utf8::is_valid(bytes)) return std::move(bytes);
  std::string text = utf8::decode_lossy(bytes);
  bytes = std::string();
  return text;
}

}  // namespace

asio::awaitable<Result<content::ExtractedPage, ExtractError>> fetch_and_extract(
    std::shared_ptr<http::HttpClient> page_client, std::shared_ptr<WeightedSemaphore> extraction_budget,
    std::string url, std::optional<std::uint64_t> max_length, std::string format,
    std::chrono::milliseconds timeout) {
  if (!http::parses_as_absolute_url(url)) co_return fail(ExtractError::invalid_url(std::move(url)));

  http::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {
      {"User-Agent", kPageUserAgent},
      {"Accept", kPageAccept},
      {"Accept-Language", kPageAcceptLanguage},
  };
  request.timeout = timeout;

  auto response = co_await page_client->send(std::move(request));
  if (!response) co_return fail(ExtractError::fetch_failed(std::move(url), std::move(response).error()));
  if (response->body_error) {
    co_return fail(ExtractError::fetch_failed(std::move(url), std::move(*response->body_error)));
  }

  std::string body = body_text(std::move(response->body));

  content::ExtractedPage page;
  {
    const WeightedSemaphore::Permit permit = co_await extraction_budget->acquire(body.size());
    page = content::extract_page(std::move(url), body, max_length, format);
    const bool large = body.size() >= kReturnMemoryAfterBytes;
    body = std::string();
    if (large) return_freed_memory();
  }
  co_return page;
}

}  // namespace sarvel

/*
 * Fetches one page with an HTTP GET and passes its decoded body to extract_page, turning URL and
 * transport problems into ExtractError. The URL is checked before any request is sent. A failed
 * send and an error while reading the body both become FetchFailed, carrying the URL and the
 * underlying error.
 */
#include "content/fetch.h"

#include <utility>

#include "http/http_url.h"
#include "text/utf8.h"

namespace sarvel {

std::string ExtractError::text() const {
  switch (kind_) {
    case Kind::InvalidUrl:
      return "Invalid URL: " + url_;
    case Kind::FetchFailed:
      // The underlying error's own text follows the URL.
      return "Failed to fetch " + url_ + ": " + source_->text();
  }
  return {};
}

asio::awaitable<Result<ExtractedPage, ExtractError>> fetch_and_extract(
    std::shared_ptr<HttpClient> page_client, std::string url, std::optional<std::uint64_t> max_length,
    std::string format, std::chrono::milliseconds timeout) {
  // A URL that does not parse as absolute is rejected before any request goes out.
  if (!http::parses_as_absolute_url(url)) co_return fail(ExtractError::invalid_url(std::move(url)));

  HttpRequest request;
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
  // A response can arrive and still have failed while its body was being read; that case is
  // reported like a failed send.
  if (response->body_error) {
    co_return fail(ExtractError::fetch_failed(std::move(url), std::move(*response->body_error)));
  }

  // The body is decoded before extraction; extract_page receives it together with the caller's
  // length limit and format.
  std::string body = utf8::decode_lossy(response->body);
  co_return extract_page(std::move(url), body, max_length, format);
}

}  // namespace sarvel

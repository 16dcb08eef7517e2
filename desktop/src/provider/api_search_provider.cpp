/*
 * Runs one search against the remote service. A missing key or a key that is not a valid header
 * value fails before any request is built, so nothing is sent. Otherwise one POST carries the
 * bearer header, marked sensitive, and the body from `encode_search_request`, and goes through the
 * shared client with no retry. The status picks the outcome: 200 decodes the result list, 401
 * gives the key-rejected text, and 402 or any other status tries the error body for a message,
 * falling back to a fixed text.
 */
#include "provider/api_search_provider.h"

#include <utility>

#include "config/settings.h"
#include "http/header_value.h"
#include "provider/search_wire.h"

namespace sarvel {
namespace {

// Built on each call by appending the portal URL constant to fixed text.
std::string no_key_message() {
  return "No Sarvel API key is configured. Run `sarvel-desktop setup` in a terminal, or get your "
         "key at " +
         std::string(kKeyPortalUrl);
}

std::string key_rejected_message() {
  return "Your Sarvel API key was not accepted \u2014 it may have been rotated or revoked. Run "
         "`sarvel-desktop setup` with a fresh key from " +
         std::string(kKeyPortalUrl);
}

}  // namespace

ApiSearchProvider::ApiSearchProvider(std::string endpoint, std::optional<std::string> api_key,
                                     std::shared_ptr<http::HttpClient> client)
    : endpoint_(std::move(endpoint)), api_key_(std::move(api_key)), client_(std::move(client)) {}

asio::awaitable<SearchOutcome> ApiSearchProvider::search(const SearchRequest& request) const {
  // Returning here means no request object or network call exists for an unconfigured provider.
  if (!api_key_) co_return fail(SearchError::provider(no_key_message()));
  // Checked here so that a bad key never reaches the wire, whatever the
  // client would make of it.
  if (!http::is_valid_header_value(*api_key_)) {
    // Reported as a Network error of kind Builder with no URL, the same form as a request the
    // client could not build.
    co_return fail(SearchError::network(http::HttpError(http::HttpErrorKind::Builder, std::nullopt)));
  }

  http::HttpRequest http_request;
  http_request.method = "POST";
  http_request.url = endpoint_ + "/api/search";
  http_request.headers.push_back({"authorization", "Bearer " + *api_key_, /*sensitive=*/true});
  http_request.headers.push_back({"content-type", "application/json"});
  http_request.body = encode_search_request(request);
  // A rejected key needs nothing from the body, which may never come.
  http_request.complete_at_head = [](unsigned status) { return status == 401; };

  auto sent = co_await client_->send(std::move(http_request));
  if (!sent) co_return fail(SearchError::network(std::move(sent).error()));
  const http::HttpResponse& response = *sent;

  switch (response.status) {
    case 200: {
      // A 200 whose body failed to arrive whole is reported with the body error's own text instead
      // of decoding a partial body.
      if (response.body_error) {
        co_return fail(SearchError::provider("bad response from Sarvel API: " +
                                             response.body_error->text()));
      }
      auto results = decode_search_results(response.body);
      if (!results) {
        // The URL as the client holds it (normalised), as in its own errors.
        const http::HttpError error(http::HttpErrorKind::Decode, response.effective_url);
        co_return fail(SearchError::provider("bad response from Sarvel API: " + error.text()));
      }
      co_return std::move(*results);
    }
    case 401:
      co_return fail(SearchError::provider(key_rejected_message()));
    case 402: {
      std::optional<ApiError> error;
      // The body is decoded only when it arrived intact. A decodable body without "message" yields
      // an empty message, not the fallback: `{}` gives "", while non-JSON gives "quota exceeded".
      if (!response.body_error) error = decode_api_error(response.body);
      co_return fail(SearchError::provider(error ? error->message : "quota exceeded"));
    }
    default: {
      std::optional<ApiError> error;
      if (!response.body_error) error = decode_api_error(response.body);
      // Example: 503 with body {"message":"down"} gives Http(503, "down"); 503 with an unreadable
      // or undecodable body gives Http(503, "upstream error").
      co_return fail(SearchError::http(static_cast<std::uint16_t>(response.status),
                                       error ? error->message : "upstream error"));
    }
  }
}

}  // namespace sarvel

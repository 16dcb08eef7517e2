// The SearchProvider that calls the remote search service: POST
// {endpoint}/api/search with the bearer key and a JSON SearchRequest.
//
// Immutable after construction; any number of searches may run at once from
// any task. The API key goes only into the request's authorization header,
// marked sensitive; it is never logged or shown.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/http_client.h"
#include "search/search_provider.h"

namespace sarvel {

class ApiSearchProvider final : public SearchProvider {
 public:
  // `endpoint` is the service's base URL without a trailing "/"; `api_key`
  // is used exactly as held (absent: every search fails at once without
  // sending anything); `client` is the shared service HTTP client, whose
  // user agent and total time-out apply to every search.
  ApiSearchProvider(std::string endpoint, std::optional<std::string> api_key,
                    std::shared_ptr<http::HttpClient> client);

  // One HTTP exchange, no retry. Errors:
  //   no key                      -> Provider, the no-key message
  //   request not buildable/sent  -> Network (e.g. "builder error" for a key
  //                                  holding a control character other than TAB)
  //   200, body not a result list -> Provider "bad response from Sarvel API: ..."
  //   401                         -> Provider, the key-rejected message
  //   402                         -> Provider, the body's message or "quota exceeded"
  //   any other status            -> Http, the body's message or "upstream error"
  asio::awaitable<SearchOutcome> search(const SearchRequest& request) const override;

 private:
  std::string endpoint_;
  std::optional<std::string> api_key_;
  std::shared_ptr<http::HttpClient> client_;
};

}  // namespace sarvel

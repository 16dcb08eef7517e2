// The search backend seen by the tools: one search request in, the service's
// results or a `SearchError` out.
//
// Implementations are immutable after construction and callable from many
// tasks at once; hold them by shared_ptr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "error.h"
#include "http/http_client.h"

namespace sarvel {

// One search as the tools ask for it; also the JSON body of the service call
// (keys in declaration order).
struct SearchRequest {
  std::string query;
  std::optional<std::string> site;
  std::optional<std::string> exact_terms;
  std::optional<std::string> language;
  std::optional<std::string> date_restrict;
  std::optional<std::string> result_type;
  std::uint32_t results_per_page = 0;
  std::uint32_t start = 0;
  std::optional<std::string> sort;
};

// One item of the service's answer.
struct SearchResult {
  std::string title;
  std::string link;
  std::string snippet;
  std::optional<std::string> source;
  std::optional<std::string> date;
  std::optional<std::uint32_t> position;
  double quality_score = 0;
  double authority = 0;
  std::string source_type;
};

class SearchError {
 public:
  enum class Kind { Http, Provider, Network };

  static SearchError http(std::uint16_t status, std::string message) {
    return SearchError(Kind::Http, status, std::move(message), std::nullopt);
  }
  static SearchError provider(std::string message) {
    return SearchError(Kind::Provider, 0, std::move(message), std::nullopt);
  }
  static SearchError network(http::HttpError error) {
    return SearchError(Kind::Network, 0, {}, std::move(error));
  }

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }
  const std::string& message() const { return message_; }

  // "search provider HTTP {status}: {message}", "search provider error:
  // {message}" or "Network error: {http error text}".
  std::string text() const {
    switch (kind_) {
      case Kind::Http:
        return "search provider HTTP " + std::to_string(status_) + ": " + message_;
      case Kind::Provider:
        return "search provider error: " + message_;
      case Kind::Network:
        return "Network error: " + network_->text();
    }
    return {};
  }

 private:
  SearchError(Kind kind, std::uint16_t status, std::string message, std::optional<http::HttpError> network)
      : kind_(kind), status_(status), message_(std::move(message)), network_(std::move(network)) {}

  Kind kind_;
  std::uint16_t status_;
  std::string message_;
  std::optional<http::HttpError> network_;
};

using SearchOutcome = Result<std::vector<SearchResult>, SearchError>;

class SearchProvider {
 public:
  virtual ~SearchProvider() = default;
  // Performs one search. Nothing is sent before the coroutine is awaited;
  // the caller keeps `request` alive until it completes.
  virtual asio::awaitable<SearchOutcome> search(const SearchRequest& request) const = 0;
};

}  // namespace sarvel

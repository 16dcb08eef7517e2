// An HTTP client whose every request throws "connection pool exploded", to
// make the task that sends it fail.
#pragma once

#include <optional>
#include <stdexcept>

#include "http/http_client.h"

namespace sarvel::testing {

class ThrowingHttpClient final : public http::HttpClient {
 public:
  asio::awaitable<Result<http::HttpResponse, http::HttpError>> send(http::HttpRequest) override {
    throw std::runtime_error("connection pool exploded");
    co_return http::HttpError(http::HttpErrorKind::Request, std::nullopt);
  }
};

}  // namespace sarvel::testing

// An HTTP client whose every request throws "connection pool exploded", to
// make the task that sends it fail.
#pragma once

#include <optional>
#include <stdexcept>

#include "http/http_client.h"

namespace sarvel::testing {

class ThrowingHttpClient final : public HttpClient {
 public:
  asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest) override {
    throw std::runtime_error("connection pool exploded");
    co_return HttpError(HttpErrorKind::Request, std::nullopt);
  }
};

}  // namespace sarvel::testing

// HTTP/1.1 client on libcurl's multi interface, driven by the Asio event loop.
//
// A client holds a connection pool and default settings (user agent, total
// time-out). Requests are coroutines; any number may be in flight at once and
// no thread blocks on the network. Only http and https are spoken, also after
// a redirect (at most 10 are followed). Proxies come from HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY and NO_PROXY; gzip and Brotli bodies are decoded;
// TLS is verified against the system's trust store.
//
// `HttpClient` is safe to share between threads and tasks (hold it by
// shared_ptr); abandoning a request coroutine abandons its transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "error.h"

namespace sarvel::http {

enum class HttpErrorKind {
  Builder,   // "builder error": the request cannot be built (bad URL, header, scheme)
  Request,   // "error sending request": resolve, connect, TLS, time-out before the head
  Redirect,  // "error following redirect": too many redirects, redirect to another scheme
  Body,      // "request or response body error": body read failed or timed out
  Decode,    // "error decoding response body": content decoding or JSON decoding failed
};

class HttpError {
 public:
  HttpError(HttpErrorKind kind, std::optional<std::string> url, std::string detail = {})
      : kind_(kind), url_(std::move(url)), detail_(std::move(detail)) {}

  HttpErrorKind kind() const { return kind_; }
  // The URL as the client held it when the error arose, if it concerns one.
  const std::optional<std::string>& url() const { return url_; }
  // libcurl's own explanation; for logs and debugging, never part of text().
  const std::string& detail() const { return detail_; }

  // The kind's text, then " for url (URL)" when a URL is known, e.g.
  // "error sending request for url (http://127.0.0.1:9/api/search)".
  std::string text() const;

 private:
  HttpErrorKind kind_;
  std::optional<std::string> url_;
  std::string detail_;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never logged or rendered (credentials)
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Replace a client default of the same name (compared without case).
  std::vector<HttpHeader> headers;
  std::string body;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Asked with the status of the final response (after redirects): when it
  // answers true, the request completes as soon as that response's head has
  // arrived. The body is neither read nor waited for (HttpResponse::body
  // stays empty, body_error unset) and the connection is closed rather than
  // returned to the pool. Unset: the body is always read. Called on one of
  // the client's threads, so it must not touch the caller's state.
  std::function<bool(unsigned status)> complete_at_head;
};

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;  // as received, in order
  std::string body;                 // decoded body, complete unless body_error
  // Set when the head arrived but the body could not be read to its end
  // (connection lost, time-out, bad content encoding, size cap).
  std::optional<HttpError> body_error;
  // The URL after redirects.
  std::string effective_url;
};

struct HttpClientOptions {
  // The default User-Agent header; none at all when absent.
  std::optional<std::string> user_agent;
  // Total time-out of one request, from connecting until the body is read.
  std::chrono::milliseconds timeout{30000};
  // A decoded body larger than this fails as a Body error.
  std::size_t max_body_bytes = 64u * 1024 * 1024;
  // When set, server certificates are verified against the certificates in
  // this PEM file only, instead of the system's trust store. For tests that
  // run their own certificate authority; the program leaves it empty.
  std::string ca_file{};
};

class HttpClient {
 public:
  // Builds a client whose transfers run on `executor`. Fails only when
  // libcurl cannot be initialised.
  static Result<std::shared_ptr<HttpClient>> create(asio::any_io_executor executor,
                                                    HttpClientOptions options);
  virtual ~HttpClient() = default;

  // Sends the request and reads the whole response (only its head when
  // HttpRequest::complete_at_head says so). Fails with an HttpError when no
  // response head was received; a failure after the head is reported in
  // HttpResponse::body_error.
  virtual asio::awaitable<Result<HttpResponse, HttpError>> send(HttpRequest request) = 0;
};

}  // namespace sarvel::http

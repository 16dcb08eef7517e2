#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "http/curl_multi.h"
#include "http/header_value.h"
#include "http/http_url.h"
#include "http/proxy_settings.h"
#include "text/ascii.h"

namespace sarvel::http {

std::string HttpError::text() const {
  std::string out;
  switch (kind_) {
    case HttpErrorKind::Builder: out = "builder error"; break;
    case HttpErrorKind::Request: out = "error sending request"; break;
    case HttpErrorKind::Redirect: out = "error following redirect"; break;
    case HttpErrorKind::Body: out = "request or response body error"; break;
    case HttpErrorKind::Decode: out = "error decoding response body"; break;
  }
  if (url_) out += " for url (" + *url_ + ")";
  return out;
}

namespace {

using HttpResult = Result<HttpResponse, HttpError>;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// Dropped when a redirect leaves the host (or port): credentials must not
// travel to a server they were not meant for.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"};
// Dropped when a redirect turns the request into a GET without a body.
constexpr std::array<std::string_view, 4> kBodyHeaders = {
    "content-type", "content-length", "content-encoding", "transfer-encoding"};

using ascii::equals_ignore_case;

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    if (ascii::is_alnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

template <std::size_t N>
void remove_headers(std::vector<HttpHeader>& headers, const std::array<std::string_view, N>& names) {
  std::erase_if(headers, [&](const HttpHeader& header) {
    return std::ranges::any_of(names, [&](std::string_view name) { return equals_ignore_case(header.name, name); });
  });
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const HttpHeader& header) { return equals_ignore_case(header.name, name); });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_followed_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The awaiting coroutine's completion handler, type-erased so that a
// transfer can hold it. Completing posts to the handler's own executor: the
// coroutine never resumes on the engine's strand.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(HttpResult result) = 0;
};

template <class Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        executor_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void complete(HttpResult result) override {
    asio::post(executor_, [handler = std::move(handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
  }

 private:
  Handler handler_;
  asio::any_io_executor executor_;
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request from its first byte to its result, across redirects. Built on
// the calling thread, then touched only on the engine's strand.
class HttpTransfer final : public CurlMulti::Transfer {
 public:
  struct Plan {
    std::string method;
    HttpUrl url;
    std::vector<HttpHeader> headers;  // request headers followed by the unreplaced defaults
    std::string body;
    Clock::time_point deadline;
    std::size_t max_body_bytes;
    std::shared_ptr<const ProxySettings> proxies;
    std::string ca_file;  // empty: the system's trust store
    std::function<bool(unsigned status)> complete_at_head;
  };

  explicit HttpTransfer(Plan plan) : plan_(std::move(plan)) {}

  // Sets the options that hold for every hop and prepares the first one.
  void configure() {
    CURL* easy = this->easy();
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::header_callback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::body_callback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, br");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours, see follow()
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!plan_.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, plan_.ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The URL is already in its final form ("." and ".." resolved): what
    // goes on the wire is exactly what errors show.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    prepare_hop();
  }

  void set_completion(std::unique_ptr<Completion> completion) { completion_ = std::move(completion); }

  Next on_done(CURLcode code) override {
    if (stopped_at_head_) {
      // Curl ended the transfer with a write error because the header
      // callback refused the end of the head; the caller has what it wanted.
      finish(take_response(std::nullopt));
      return Next::Finished;
    }
    if (code == CURLE_OK) {
      if (redirect_to_) return follow();
      finish(take_response(std::nullopt));
      return Next::Finished;
    }
    if (head_done_) {
      // The head arrived: the caller gets the response, with what went wrong
      // while its body was read.
      const HttpErrorKind kind =
          !over_cap_ && code == CURLE_BAD_CONTENT_ENCODING ? HttpErrorKind::Decode : HttpErrorKind::Body;
      finish(take_response(HttpError(kind, plan_.url.text, detail(code))));
      return Next::Finished;
    }
    const HttpErrorKind kind = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL
                                   ? HttpErrorKind::Builder
                                   : HttpErrorKind::Request;
    finish(HttpError(kind, plan_.url.text, detail(code)));
    return Next::Finished;
  }

  void on_abort(const char* reason) override { finish(HttpError(HttpErrorKind::Request, plan_.url.text, reason)); }

 private:
  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    transfer->on_header_line(std::string_view(data, size * count));
    // Refusing the line aborts the transfer: curl reads nothing more and,
    // as after any failed transfer, closes the connection instead of
    // pooling it with the rest of the response still unread.
    return transfer->stopped_at_head_ ? 0 : size * count;
  }

  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->on_body(std::string_view(data, size * count));
  }

  // Curl hands over every head of the hop line by line: interim 1xx heads,
  // then the final head, then trailers. Only the final head is kept.
  void on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      status_ = parse_status(line);
      response_headers_.clear();
      location_.reset();
      redirect_to_.reset();
      in_head_ = true;
      return;
    }
    if (!in_head_) return;  // trailers
    const std::string_view content = trim_ows(line);
    if (content.empty() && (line.front() == '\r' || line.front() == '\n')) {
      in_head_ = false;
      end_of_head();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !response_headers_.empty()) {
      response_headers_.back().value += ' ';  // obsolete line folding
      response_headers_.back().value += content;
      return;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    HttpHeader header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))};
    if (!location_ && equals_ignore_case(header.name, "location")) location_ = header.value;
    response_headers_.push_back(std::move(header));
  }

  void end_of_head() {
    if (status_ >= 100 && status_ < 200) return;  // an interim head; the real one follows
    if (is_followed_redirect(status_) && location_) {
      redirect_to_ = resolve_reference(plan_.url.text, *location_);
      // A Location that does not resolve leaves the response as it is.
      if (redirect_to_) return;
    }
    head_done_ = true;
    stopped_at_head_ = plan_.complete_at_head && plan_.complete_at_head(status_);
  }

  static unsigned parse_status(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    unsigned status = 0;
    for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') return 0;
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    return status;
  }

  std::size_t on_body(std::string_view data) {
    if (!head_done_) return data.size();  // the body of a redirect we follow
    if (data.size() > plan_.max_body_bytes - response_body_.size()) {
      // Stops a huge or endless (or decompression-bomb) body before it
      // exhausts memory; curl aborts the transfer with a write error.
      over_cap_ = true;
      return 0;
    }
    response_body_.append(data);
    return data.size();
  }

  // Points the handle at plan_.url with the current method, body, headers,
  // proxy and remaining time. False when the time is already up.
  bool prepare_hop() {
    status_ = 0;
    response_headers_.clear();
    response_body_.clear();
    location_.reset();
    redirect_to_.reset();
    in_head_ = head_done_ = stopped_at_head_ = over_cap_ = false;
    error_buffer_[0] = '\0';

    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(plan_.deadline - Clock::now());
    if (remaining.count() <= 0) return false;

    CURL* easy = this->easy();
    curl_easy_setopt(easy, CURLOPT_URL, plan_.url.text.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // An empty proxy string switches off curl's own reading of the
    // environment, which would ignore HTTP_PROXY.
    curl_easy_setopt(easy, CURLOPT_PROXY, plan_.proxies->for_scheme(plan_.url.scheme).c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, plan_.proxies->no_proxy.c_str());

    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (plan_.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (plan_.method == "POST" || !plan_.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan_.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, plan_.body.data());
      if (plan_.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plan_.method.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      if (plan_.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plan_.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const HttpHeader& header : plan_.headers) {
      // "Name;" is curl's spelling of a header with an empty value.
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      list = curl_slist_append(list, line.c_str());
    }
    // Curl would otherwise add headers the caller did not ask for.
    if (!has_header(plan_.headers, "expect")) list = curl_slist_append(list, "Expect:");
    if (!has_header(plan_.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
    header_list_.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list_.get());
    return true;
  }

  Next follow() {
    if (++redirects_ > kMaxRedirects) {
      finish(HttpError(HttpErrorKind::Redirect, plan_.url.text, "too many redirects"));
      return Next::Finished;
    }
    // Only http and https are followed; nothing is fetched for another scheme.
    auto next = parse_request_url(*redirect_to_);
    if (!next) {
      const HttpError& error = next.error();
      finish(HttpError(HttpErrorKind::Builder, error.url().value_or(*redirect_to_), error.detail()));
      return Next::Finished;
    }
    if (next->host != plan_.url.host || next->port != plan_.url.port) {
      remove_headers(plan_.headers, kCredentialHeaders);
    }
    if (status_ == 301 || status_ == 302 || status_ == 303) {
      plan_.body.clear();
      remove_headers(plan_.headers, kBodyHeaders);
      if (plan_.method != "HEAD") plan_.method = "GET";
    }
    plan_.url = std::move(*next);
    if (!prepare_hop()) {
      finish(HttpError(HttpErrorKind::Request, plan_.url.text, "operation timed out"));
      return Next::Finished;
    }
    return Next::Again;
  }

  HttpResponse take_response(std::optional<HttpError> body_error) {
    HttpResponse response;
    response.status = status_;
    response.headers = std::move(response_headers_);
    response.body = std::move(response_body_);
    response.body_error = std::move(body_error);
    response.effective_url = plan_.url.text;
    return response;
  }

  std::string detail(CURLcode code) const {
    if (over_cap_) return "response body exceeds " + std::to_string(plan_.max_body_bytes) + " bytes";
    if (error_buffer_[0] != '\0') return error_buffer_.data();
    return curl_easy_strerror(code);
  }

  void finish(HttpResult result) {
    if (!completion_) return;
    auto completion = std::move(completion_);
    completion->complete(std::move(result));
  }

  Plan plan_;
  int redirects_ = 0;
  std::unique_ptr<curl_slist, SlistDeleter> header_list_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::unique_ptr<Completion> completion_;

  // State of the current hop.
  unsigned status_ = 0;
  std::vector<HttpHeader> response_headers_;
  std::string response_body_;
  std::optional<std::string> location_;
  std::optional<std::string> redirect_to_;  // set when this hop's response is a redirect we follow
  bool in_head_ = false;
  bool head_done_ = false;  // the final head of the hop has arrived
  bool stopped_at_head_ = false;  // complete_at_head accepted it: the body is not read
  bool over_cap_ = false;
};

// Starts the transfer on `engine` and resumes the awaiting coroutine with its
// result. Abandoning the await (e.g. the losing side of `||`) removes the
// transfer, which then completes with a Request error.
struct StartTransfer {
  std::shared_ptr<CurlMulti> engine;
  std::shared_ptr<HttpTransfer> transfer;

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    transfer->set_completion(std::make_unique<HandlerCompletion<Handler>>(std::move(handler)));
    engine->start(transfer);
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<CurlMulti::Transfer>(transfer)](asio::cancellation_type) {
        CurlMulti::cancel(weak);
      });
    }
  }
};

// Not a coroutine itself: GCC 12 mishandles the lifetime of objects captured
// by a temporary initiation inside a co_await expression.
asio::awaitable<HttpResult> await_transfer(std::shared_ptr<CurlMulti> engine, std::shared_ptr<HttpTransfer> transfer) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResult)>(
      StartTransfer{std::move(engine), std::move(transfer)}, asio::use_awaitable);
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::shared_ptr<CurlMulti> engine, HttpClientOptions options, ProxySettings proxies)
      : engine_(std::move(engine)),
        options_(std::move(options)),
        proxies_(std::make_shared<const ProxySettings>(std::move(proxies))) {
    if (options_.user_agent) defaults_.push_back({"User-Agent", *options_.user_agent});
    defaults_.push_back({"Accept", "*/*"});
  }

  asio::awaitable<HttpResult> send(HttpRequest request) override {
    // Everything that can be checked is checked before a connection opens.
    auto url = parse_request_url(request.url);
    if (!url) co_return url.error();
    if (!is_token(request.method)) co_return HttpError(HttpErrorKind::Builder, std::nullopt, "invalid HTTP method");
    for (const HttpHeader& header : request.headers) {
      if (!is_token(header.name)) co_return HttpError(HttpErrorKind::Builder, std::nullopt, "invalid header name");
      if (!is_valid_header_value(header.value)) {
        co_return HttpError(HttpErrorKind::Builder, std::nullopt, "invalid header value");
      }
    }

    HttpTransfer::Plan plan;
    plan.method = std::move(request.method);
    plan.url = std::move(*url);
    plan.headers = std::move(request.headers);
    for (const HttpHeader& fallback : defaults_) {
      if (!has_header(plan.headers, fallback.name)) plan.headers.push_back(fallback);
    }
    plan.body = std::move(request.body);
    plan.deadline = Clock::now() + std::max(request.timeout.value_or(options_.timeout), std::chrono::milliseconds(1));
    plan.max_body_bytes = options_.max_body_bytes;
    plan.proxies = proxies_;
    plan.ca_file = options_.ca_file;
    plan.complete_at_head = std::move(request.complete_at_head);

    auto transfer = std::make_shared<HttpTransfer>(std::move(plan));
    if (transfer->easy() == nullptr) {
      co_return HttpError(HttpErrorKind::Request, std::nullopt, "cannot create a libcurl easy handle");
    }
    transfer->configure();

    // From here on the coroutine touches nothing of `this`: the transfer
    // keeps the engine alive even when the client goes away meanwhile.
    HttpResult result = co_await await_transfer(engine_, std::move(transfer));
    co_return result;
  }

 private:
  std::shared_ptr<CurlMulti> engine_;
  HttpClientOptions options_;
  std::shared_ptr<const ProxySettings> proxies_;
  std::vector<HttpHeader> defaults_;
};

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor, HttpClientOptions options) {
  if (options.user_agent && !is_valid_header_value(*options.user_agent)) {
    return Error("the user agent is not a valid header value");
  }
  auto engine = CurlMulti::create(std::move(executor));
  if (!engine) return engine.error().context("creating the HTTP client");
  return std::shared_ptr<HttpClient>(std::make_shared<CurlHttpClient>(
      std::move(*engine), std::move(options), ProxySettings::from_environment()));
}

}  // namespace sarvel::http

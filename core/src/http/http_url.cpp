#include "http/http_url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace sarvel::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool needs_escape(unsigned char c) {
  switch (c) {
    case ' ': case '"': case '<': case '>': case '`': case '{': case '}':
      return true;
    default:
      return c >= 0x80;
  }
}

// Where the part after the authority begins (path, query, fragment), or 0
// when the text has no authority: those bytes are the ones that browsers
// percent-encode instead of rejecting.
std::size_t path_start(std::string_view text) {
  std::size_t authority = std::string_view::npos;
  if (text.starts_with("//")) {
    authority = 2;
  } else {
    const std::size_t colon = text.find(':');
    const std::size_t stop = text.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < stop) {
      if (text.substr(colon + 1).starts_with("//")) authority = colon + 3;
      else return colon + 1;
    }
  }
  if (authority == std::string_view::npos) return 0;
  const std::size_t end = text.find_first_of("/?#", authority);
  return end == std::string_view::npos ? text.size() : end;
}

// Applies the lenient steps browsers take before parsing: surrounding spaces
// and controls go, tabs and line breaks vanish, and bytes that may not stand
// raw in a path or query are percent-encoded.
std::string prepare(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  const std::size_t start = path_start(cleaned);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = cleaned.substr(0, start);
  for (std::size_t i = start; i < cleaned.size(); ++i) {
    const auto c = static_cast<unsigned char>(cleaned[i]);
    if (needs_escape(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Lower-cases an ASCII host in place so that the written form is the same
// whatever letter case the caller used.
void normalise_host(CURLU* url) {
  auto host = get_part(url, CURLUPART_HOST);
  if (!host) return;
  std::string lowered = *host;
  lower_ascii(lowered);
  if (lowered != *host) curl_url_set(url, CURLUPART_HOST, lowered.c_str(), 0);
}

}  // namespace

Result<HttpUrl, HttpError> parse_request_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return HttpError(HttpErrorKind::Builder, std::nullopt, "out of memory");
  const std::string prepared = prepare(text);
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, prepared.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return HttpError(HttpErrorKind::Builder, std::nullopt, curl_url_strerror(rc));
  normalise_host(url.get());

  HttpUrl out;
  out.text = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(prepared);
  out.scheme = get_part(url.get(), CURLUPART_SCHEME).value_or("");
  if (out.scheme != "http" && out.scheme != "https") {
    return HttpError(HttpErrorKind::Builder, out.text, "URL scheme is not allowed");
  }
  out.host = get_part(url.get(), CURLUPART_HOST).value_or("");
  if (out.host.empty()) return HttpError(HttpErrorKind::Builder, out.text, "URL has no host");
  const auto port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port ? std::strtol(port->c_str(), nullptr, 10) : 0;
  return out;
}

std::optional<std::string> resolve_reference(const std::string& base, std::string_view reference) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string prepared = prepare(reference);
  if (prepared.empty()) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, prepared.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  normalise_host(url.get());
  return get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

}  // namespace sarvel::http

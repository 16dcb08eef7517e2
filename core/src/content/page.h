// Every view of one fetched page, and the pure extraction that builds them
// from the page's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarvel::content {

struct ExtractedPage {
  std::string url;          // exactly as the caller passed it
  std::string title;        // from the page as fetched
  std::string description;  // from the page as fetched
  std::string content;      // the view chosen by the format, cut to max_length characters
  std::string text;         // plain text of the stripped HTML
  std::string html;         // the stripped HTML
  std::string summary;
  std::string preview;      // first 500 characters of the Markdown
  std::uint64_t word_count = 0;
  std::uint64_t char_count = 0;  // bytes of `text`
};

// Builds the page's views from its body, already decoded to valid UTF-8.
// `format` "html" or "text" chooses that view for `content`; anything else
// chooses Markdown. Never fails. Pure; callable from any thread.
ExtractedPage extract_page(std::string url, std::string_view body,
                           std::optional<std::uint64_t> max_length, std::string_view format);

}  // namespace sarvel::content

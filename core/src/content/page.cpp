#include "content/page.h"

#include <algorithm>

#include "content/extractor.h"
#include "content/markdown.h"
#include "content/white_space.h"
#include "text/utf8.h"

namespace sarvel::content {

namespace {

constexpr std::size_t kPreviewChars = 500;

}  // namespace

ExtractedPage extract_page(std::string url, std::string_view body,
                           std::optional<std::uint64_t> max_length, std::string_view format) {
  ExtractedPage page;
  {
    // Title and description come from the page as fetched; parsing stops
    // once the head decides both. This tree is gone (its parser free for the
    // next parse) before the stripped HTML is parsed.
    const content::HtmlDocument fetched(body, &content::head_decides_title_and_description);
    content::TitleAndDescription heading = content::extract_title_and_description(fetched);
    page.title = std::move(heading.title);
    page.description = std::move(heading.description);
  }
  page.html = content::strip_unwanted_elements(body);
  std::string markdown;
  {
    // One parse of the stripped HTML serves both the Markdown and the text.
    const content::HtmlDocument stripped(page.html);
    markdown = content::collapse_blank_lines(content::trim_white_space(content::document_markdown(stripped)));
    page.text = content::document_text(stripped);
  }
  // The text is its words joined by single spaces.
  const auto spaces = std::count(page.text.begin(), page.text.end(), ' ');
  page.word_count = page.text.empty() ? 0 : static_cast<std::uint64_t>(spaces) + 1;
  page.preview = std::string(utf8::take_chars(markdown, kPreviewChars));
  page.summary = content::build_summary(page.text);

  std::string& view = format == "html" ? page.html : format == "text" ? page.text : markdown;
  if (max_length) {
    page.content = std::string(utf8::take_chars(view, *max_length));
  } else if (&view == &markdown) {
    page.content = std::move(markdown);  // no other field keeps the Markdown whole
  } else {
    page.content = view;
  }
  page.url = std::move(url);
  page.char_count = page.text.size();
  return page;
}

}  // namespace sarvel::content

/*
 * Tests extract_page, which turns one fetched body into the views a page tool shows: title,
 * description, cleaned HTML, plain text, the content in the requested format, a preview, a summary
 * and two counts. Each test calls it directly with a URL, a body, an optional max_length and a
 * format name. The cases fix how format names are matched, that max_length cuts content by
 * characters, that the preview comes from the markdown whatever the format or limit, and that
 * char_count counts bytes. The last test checks that threads extracting different pages at once
 * get the same views as a single thread.
 */
#include "content/page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "text/utf8.h"

namespace sarvel {
namespace {

// One page holding a nav, a script and a noscript element, plus a title and a description in the
// head, shows in a single case what is cut and what is kept.
constexpr std::string_view kPage =
    "<html><head><title>Page</title><meta name=description content=' About it '>"
    "<noscript><meta property='og:title' content='From noscript'></noscript></head>"
    "<body><nav>menu</nav><h1>Head</h1><p>First. Second <b>bold</b>.</p><script>var x;</script></body></html>";

TEST(ExtractPage, BuildsEveryView) {
  // The URL is passed through unchanged, with no case folding.
  const content::ExtractedPage page = content::extract_page("HTTPS://Example.COM", kPage, std::nullopt, "markdown");
  EXPECT_EQ(page.url, "HTTPS://Example.COM");
  // Title and description come from the page as fetched, before the
  // noscript element is cut out.
  EXPECT_EQ(page.title, "From noscript");
  EXPECT_EQ(page.description, "About it");
  // The html view loses the nav, script and noscript elements but keeps all other markup as it
  // was.
  EXPECT_EQ(page.html,
            "<html><head><title>Page</title><meta name=description content=' About it '></head>"
            "<body><h1>Head</h1><p>First. Second <b>bold</b>.</p></body></html>");
  // Text nodes are joined by single spaces, which is why "bold" and the following "." come apart.
  EXPECT_EQ(page.text, "Page Head First. Second bold .");
  EXPECT_EQ(page.content, "# Head\n\nFirst. Second **bold**.");
  EXPECT_EQ(page.preview, page.content);
  // The summary adds a final period, so the page's own closing "." becomes "..".
  EXPECT_EQ(page.summary, "Page Head First. Second bold ..");
  // Six white-space separated pieces, the lone "." among them.
  EXPECT_EQ(page.word_count, 6u);
  EXPECT_EQ(page.char_count, page.text.size());
}

// Only the exact names "html" and "text" select those views; upper case, other names and the empty
// string all give the markdown.
TEST(ExtractPage, FormatChoosesTheContent) {
  const content::ExtractedPage markdown = content::extract_page("u", kPage, std::nullopt, "markdown");
  const struct {
    const char* format;
    std::string want;
  } cases[] = {
      {"html", markdown.html}, {"text", markdown.text}, {"markdown", markdown.content},
      {"HTML", markdown.content}, {"Text", markdown.content}, {"", markdown.content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(content::extract_page("u", kPage, std::nullopt, c.format).content, c.want);
  }
}

TEST(ExtractPage, MaxLengthCountsCharacters) {
  const std::string ten_wide = "<p>\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9</p>";  // 20 bytes
  const struct {
    std::optional<std::uint64_t> max_length;
    std::size_t want_chars;
  } cases[] = {{std::nullopt, 10}, {10, 10}, {11, 10}, {9, 9}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_length ? std::to_string(*c.max_length) : "none");
    const content::ExtractedPage page = content::extract_page("u", ten_wide, c.max_length, "text");
    EXPECT_EQ(utf8::count_chars(page.content), c.want_chars);
    // The content is a prefix of the text, cut at a character boundary, never inside a two-byte
    // character.
    EXPECT_EQ(page.content, page.text.substr(0, page.content.size()));
  }
}

TEST(ExtractPage, PreviewIsTheFirst500CharactersOfTheMarkdown) {
  std::string body;
  // The body runs to far more than 500 characters, so the preview must be cut.
  for (int i = 0; i < 100; ++i) body += "<p>\u00FCber word " + std::to_string(i) + "</p>";
  const content::ExtractedPage page = content::extract_page("u", body, std::nullopt, "markdown");
  EXPECT_EQ(utf8::count_chars(page.preview), 500u);
  EXPECT_TRUE(page.content.starts_with(page.preview));
  // The preview ignores format and max_length: even with a limit of 3 it is the same 500
  // characters of the markdown.
  for (const char* format : {"html", "text", "markdown"}) {
    for (const std::optional<std::uint64_t> max_length : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3)}) {
      EXPECT_EQ(content::extract_page("u", body, max_length, format).preview, page.preview);
    }
  }
}

TEST(ExtractPage, CountsBytesAndWords) {
  const content::ExtractedPage page = content::extract_page("u", "caf\u00E9", std::nullopt, "markdown");
  EXPECT_EQ(page.text, "caf\u00E9");
  // "café" has four characters but five bytes, and char_count gives the bytes.
  EXPECT_EQ(page.char_count, 5u);
  EXPECT_EQ(page.word_count, 1u);
}

TEST(ExtractPage, PageWithoutTextHasEmptyViews) {
  // A script and a comment leave no text, so every view is empty and both counts are zero, even
  // with a length limit.
  const content::ExtractedPage page = content::extract_page("u", "<script>only()</script><!-- c -->", 100, "markdown");
  EXPECT_EQ(page.text, "");
  EXPECT_EQ(page.content, "");
  EXPECT_EQ(page.preview, "");
  EXPECT_EQ(page.summary, "");
  EXPECT_EQ(page.word_count, 0u);
  EXPECT_EQ(page.char_count, 0u);
  EXPECT_EQ(page.title, "");
}

TEST(ExtractPage, ReplacementCharactersPassThrough) {
  // The fetcher has already turned invalid bytes into U+FFFD.
  const content::ExtractedPage page = content::extract_page("u", "<title>caf\uFFFD</title><p>na\uFFFDve</p>", std::nullopt, "text");
  EXPECT_EQ(page.title, "caf\uFFFD");
  EXPECT_EQ(page.content, "caf\uFFFD na\uFFFDve");
}

TEST(ExtractPage, GivesTheSameResultsOnConcurrentThreads) {
  const std::filesystem::path corpus(SARVEL_CORPUS_DIR);
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // At most twelve .html pages are kept; the loop goes on through the directory but adds no
    // more.
    if (entry.path().extension() != ".html" || pages.size() == 12) continue;
    pages.push_back(utf8::decode_lossy(testing::read_file(entry.path())));
  }
  std::vector<content::ExtractedPage> want;
  // One thread's results first, as the reference for every thread.
  for (const std::string& page : pages) want.push_back(content::extract_page("u", page, 2000, "markdown"));

  constexpr int kThreads = 4;
  std::vector<std::vector<content::ExtractedPage>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at a different page, so the threads' parsers
      // hold different pages at the same time.
      for (std::size_t i = 0; i < pages.size(); ++i) {
        // With twelve pages, thread 0 starts at page 0, thread 1 at page 3, thread 2 at page 6 and
        // thread 3 at page 9.
        const std::size_t k = (i + static_cast<std::size_t>(t) * 3) % pages.size();
        got[t].push_back(content::extract_page("u", pages[k], 2000, "markdown"));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // The same index as inside the thread, so each result is compared with the reference for the
      // page it came from.
      const std::size_t k = (i + static_cast<std::size_t>(t) * 3) % pages.size();
      EXPECT_EQ(got[t][i].content, want[k].content);
      EXPECT_EQ(got[t][i].text, want[k].text);
      EXPECT_EQ(got[t][i].title, want[k].title);
    }
  }
}

}  // namespace
}  // namespace sarvel

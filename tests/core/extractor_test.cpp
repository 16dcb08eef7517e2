/*
 * Tests the building blocks of page extraction: the textual removal of unwanted elements, the
 * title and description lookup, a parse that stops once the head has decided both, the text,
 * summary and blank-line helpers, behaviour on hostile input, and the bound on tree depth. The
 * removal is checked against a plain reference rebuilt pass by pass, on fixed cases and on random
 * text. Many checks compare an HtmlDocument's serialized tree with the tree myhtml builds on its
 * own, showing that the piecewise, depth-bounded parse gives the same tree wherever the early stop
 * or the bound does not apply.
 */
#include "content/extractor.h"

#include <gtest/gtest.h>
#include <myhtml/api.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "content/markdown.h"
#include "support/files.h"

namespace sarvel::content {
namespace {

// The tree as myhtml serializes it.
std::string serialized(myhtml_tree_node_t* node) {
  std::string out;
  // A lambda without captures converts to the C callback myhtml takes; the output string is
  // reached through the context pointer.
  const auto append = [](const char* data, std::size_t size, void* context) -> mystatus_t {
    static_cast<std::string*>(context)->append(data, size);
    return MyHTML_STATUS_OK;
  };
  // A null node or a serializer error gives a fixed marker instead of partial markup.
  if (node == nullptr || myhtml_serialization_tree_callback(node, append, &out) != MyHTML_STATUS_OK) {
    return "<failed>";
  }
  return out;
}

// ---- removal of unwanted elements

TEST(StripUnwantedElements, CutsElementsTextually) {
  // An opening matches case-insensitively and needs a tab, line feed, carriage return, space, "/",
  // ">" or the end of text after the name, so "<navbar" and "<scripts>" stay. The cut runs to the
  // first closing tag spelled exactly "</name>" (so "</script >" does not close), else to the next
  // ">", else to the end of text. Nesting is not counted: in "<div><nav><nav>a</nav>b</nav></div>"
  // the first "</nav>" ends the cut. Comments are not recognised, and "<svg/>" cuts through to the
  // last "</svg>".
  const struct {
    const char* html;
    const char* want;
  } cases[] = {
      {"<SCRIPT type=x>a()</SCRIPT>tail", "tail"},
      {"<nav class=m>menu</nav>", ""},
      {"<nav\n>x</nav>", ""},
      {"<navbar>x</navbar>", "<navbar>x</navbar>"},
      {"<scripts>", "<scripts>"},
      {"<head>", "<head>"},
      {"<script src=a.js>rest", "rest"},
      {"x<script", "x"},
      {"x<script src=", "x"},
      {"<script>a</script >b", "a</script >b"},
      {"<div><nav><nav>a</nav>b</nav></div>", "<div>b</nav></div>"},
      {"<!-- <nav> -->x</nav>y", "<!-- y"},
      {"<svg/><p>text</p><svg></svg>", ""},
      {"\xC4\xB0<script>x</script>y", "\xC4\xB0y"},  // İ before the element
      {"<nav><script>a</script>b</nav>c", "c"},
      {"a<style\x0C>b</style>c", "a<style\x0C>b</style>c"},  // FF is no tag boundary
      {"<header>h</header><footer>f</footer><aside>a</aside>body", "body"},
      {"<iframe src=x></iframe><noscript>n</noscript><canvas></canvas>ok", "ok"},
      {"<na<script></script>v>x</nav>y", "y"},  // a cut can join a new opening pattern
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(strip_unwanted_elements(c.html), c.want);
  }
}

// The passes as the algorithm states them: each scans and rebuilds the text.
std::string reference_strip(std::string text) {
  // A plain search that folds the haystack to lower case under the default C locale; needles are
  // built in lower case, so only ASCII letters match across case.
  const auto find = [](const std::string& haystack, const std::string& needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
      std::size_t k = 0;
      while (k < needle.size() && std::tolower(static_cast<unsigned char>(haystack[i + k])) == needle[k]) ++k;
      if (k == needle.size()) return i;
    }
    return std::string::npos;
  };
  // One pass per name in kStrippedTags, in order, each rebuilding the whole text, so a later pass
  // sees what earlier cuts joined together.
  for (std::string_view name : kStrippedTags) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    std::string out;
    std::size_t rest = 0;
    while (true) {
      const std::size_t m = find(text, open, rest);
      if (m == std::string::npos) {
        out += text.substr(rest);
        break;
      }
      const std::size_t e = m + open.size();
      // A match without a boundary byte after it keeps the text through the pattern and resumes
      // after it, so the same position is not found again.
      if (e < text.size() && std::string_view("\t\n\r />").find(text[e]) == std::string_view::npos) {
        out += text.substr(rest, e - rest);
        rest = e;
        continue;
      }
      out += text.substr(rest, m - rest);
      // The close is searched from the opening itself; with neither a close nor a ">", everything
      // from the opening on is dropped.
      if (const std::size_t c = find(text, close, m); c != std::string::npos) {
        rest = c + close.size();
      } else if (const std::size_t g = text.find('>', m); g != std::string::npos) {
        rest = g + 1;
      } else {
        break;
      }
    }
    text = out;
  }
  return text;
}

// Random strings built from tag fragments, including split names and mixed case, make partial
// matches and joins after cuts common; the fixed seed makes any failure repeatable.
TEST(StripUnwantedElements, AgreesWithThePassesOnRandomText) {
  const std::vector<std::string> fragments = {
      "<script", "<SCRIPT", "</script>", "</ScRiPt>", "<style", "</style>", "<nav", "</nav>", "<NAV",
      "<na",     "v",       "<",         "/",         ">",      " ",        "\n",   "x",      "<svg/>",
      "</svg>",  "<scripts>", "\xC4\xB0", "<!--",     "-->",    "<header", "</header>", "<he", "ader",
      "<a",      "s",       "cript",     "</scr",     "ipt>",   "<nav>",    "</",   "<footer", "</footer>",
      "<aside",  "</aside>", "<iframe",  "</iframe>", "<noscript", "</noscript>", "<canvas", "</canvas>",
      "<sv",     "g",       "\t",        "\r",        "<svg",   "</sv",     "g>"};
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::string html;
    // Between zero and 39 fragments per round, so the empty string is covered too.
    const int pieces = static_cast<int>(random() % 40);
    for (int i = 0; i < pieces; ++i) html += fragments[random() % fragments.size()];
    SCOPED_TRACE(html);
    ASSERT_EQ(strip_unwanted_elements(html), reference_strip(html));
  }
}

// Search starts at the given offset: an empty needle matches at the offset even at the end, and an
// offset past the end finds nothing.
TEST(NextSubstringMatch, FindsLeftmostIgnoringAsciiCase) {
  EXPECT_EQ(next_substring_match("a<SCRIPT>", "<script", 0), 1u);
  EXPECT_EQ(next_substring_match("<script><script>", "<script", 1), 8u);
  EXPECT_EQ(next_substring_match("abc", "<script", 0), std::nullopt);
  EXPECT_EQ(next_substring_match("abc", "c", 3), std::nullopt);
  EXPECT_EQ(next_substring_match("abc", "", 3), 3u);
  EXPECT_EQ(next_substring_match("abc", "a", 9), std::nullopt);
  EXPECT_EQ(next_substring_match("\xC3\x89t\xC3\xA9", "t\xC3\xA9", 0), 2u);  // bytes beyond ASCII compare exactly
}

// ---- title and description

TEST(ExtractTitle, PrefersNonBlankOgTitle) {
  // A non-blank og:title wins, trimmed; only the first og:title counts, so an empty one hides a
  // later one. Otherwise the first title element anywhere wins, even inside svg, with its
  // descendants' text joined, entities decoded, inner line breaks kept and the ends trimmed.
  // Attribute values compare exactly, the first of duplicate attributes is used, and elements
  // inside template are ignored.
  const struct {
    const char* html;
    const char* want;
  } cases[] = {
      {R"(<meta property="og:title" content=" OG "><title>T</title>)", "OG"},
      {R"(<meta property="og:title" content="   "><title>T</title>)", "T"},
      {R"(<meta property="og:title"><title>T</title>)", "T"},
      {R"(<meta property="og:title" content=""><meta property="og:title" content="Second"><title>T</title>)", "T"},
      {"<title>  A\n B  </title>", "A\n B"},
      {"<p>no title</p>", ""},
      {"<title>First</title><title>Second</title>", "First"},
      {"<body><svg><title>Chart <tspan>one</tspan></title></svg><title>Late</title>", "Chart one"},
      {"<title>a &amp; b</title>", "a & b"},
      {R"(<meta property="OG:TITLE" content="x"><title>T</title>)", "T"},  // values compare exactly
      {R"(<meta property="og:title" property="x" content="dup"><title>T</title>)", "dup"},  // first attribute wins
      {R"(<meta property="x" property="og:title" content="dup"><title>T</title>)", "T"},
      {R"(<template><meta property="og:title" content="inert"></template><title>T</title>)", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(extract_title(HtmlDocument(c.html)), c.want);
  }
}

// The first meta with name "description" or property "og:description" decides, whichever comes
// first; without content it gives an empty description even when a later one has content. Values
// compare exactly, and a meta in the body counts too.
TEST(ExtractDescription, TakesTheFirstMatchingElementOnly) {
  const struct {
    const char* html;
    const char* want;
  } cases[] = {
      {R"(<meta name="description" content=" D ">)", "D"},
      {R"(<meta property="og:description" content="OG"><meta name="description" content="D">)", "OG"},
      {R"(<meta name="description" content="D"><meta property="og:description" content="OG">)", "D"},
      {R"(<meta name="description"><meta property="og:description" content="OG">)", ""},
      {R"(<meta name="Description" content="D">)", ""},
      {"<p>none</p>", ""},
      {R"(<body><p>x</p><meta name="description" content="late &amp; in body">)", "late & in body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(extract_description(HtmlDocument(c.html)), c.want);
  }
}

// ---- parsing only as far as the head decides title and description

bool never(myhtml_tree_node_t*) { return false; }

// Repeats one paragraph until the body reaches at least the given size, so a stopped parse is
// visibly shorter than a full one.
std::string filler(std::size_t bytes) {
  std::string body;
  while (body.size() < bytes) body += "<p>filler text &amp; more</p>\n";
  return body;
}

TEST(HeadDecidesTitleAndDescription, StopsOnlyWhenNothingLaterCouldMatter) {
  const std::string head_meta =
      "<meta property='og:title' content='OG'><meta name='description' content='D'>";
  // A head with a title but no og:title cannot stop, since a later og:title would win; a first
  // og:title without content cannot either; a blank first og:title settles the question, because
  // only the first one counts. A missing description also keeps the parse going.
  const struct {
    std::string html;
    const char* title;
    const char* description;
    bool stops_early;
  } cases[] = {
      {"<head>" + head_meta + "</head><body>" + filler(200000), "OG", "D", true},
      {"<head><meta property='og:title' content=' '><title>T</title><meta name='description' content='D'></head>" +
           filler(200000),
       "T", "D", true},
      {"<head><meta property='og:title' content='OG'></head>" + filler(200000) +
           "<meta name='description' content='late'>",
       "OG", "late", false},
      {"<head><title>T</title><meta name='description' content='D'></head>" + filler(200000) +
           "<meta property='og:title' content='late OG'>",
       "late OG", "D", false},
      {"<head><meta property='og:title'><meta name='description' content='D'></head>" + filler(200000) +
           "<svg><title>In body</title></svg>",
       "In body", "D", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const HtmlDocument document(c.html, &head_decides_title_and_description);
    EXPECT_EQ(extract_title(document), c.title);
    EXPECT_EQ(extract_description(document), c.description);
    // Stopped, the parse went no further than the first piece or two.
    EXPECT_EQ(document_text(document).size() < 50000, c.stops_early);
  }
}

// For every corpus page, the early-stopping parse gives the whole-page title and description, and
// a piecewise parse whose predicate never fires builds exactly the tree of a single parse.
TEST(HeadDecidesTitleAndDescription, CorpusPagesGiveWhatTheWholePageGives) {
  const std::filesystem::path corpus(SARVEL_CORPUS_DIR);
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".html") continue;
    const std::string page = testing::read_file(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    const HtmlDocument whole(page);
    const std::string title = extract_title(whole), description = extract_description(whole);
    {
      const HtmlDocument early(page, &head_decides_title_and_description);
      EXPECT_EQ(extract_title(early), title);
      EXPECT_EQ(extract_description(early), description);
    }
    // Parsed in pieces to the end, the tree is the one of a single parse.
    const HtmlDocument pieces(page, &never);
    EXPECT_EQ(serialized(pieces.document()), serialized(whole.document()));
  }
}

// ---- plain text, summary, blank lines

TEST(HtmlToText, JoinsTextNodesWithSpacesAndCollapsesWhiteSpace) {
  // Text nodes are joined with spaces, so split words like "Hel lo" come apart; runs of white
  // space, including the non-ASCII spaces in the third case, collapse to one; comments and
  // template contents give no text; blank results are empty.
  const struct {
    const char* html;
    const char* want;
  } cases[] = {
      {"<html><head><title>T</title></head><body><p>a &amp; b</p></body></html>", "T a & b"},
      {"<p>Hel<b>lo</b></p>", "Hel lo"},
      {"<p>  a \n\t b  </p><!-- comment --><p>c\xC2\xA0" "d\xE3\x80\x80" "e</p>", "a b c d e"},
      {"<template>inert</template><p>shown</p>", "shown"},
      {"", ""},
      {"<p> </p>", ""},
      {"\xEF\xBB\xBFword", "word"},  // a byte order mark is no text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_text(c.html), c.want);
  }
}

TEST(JoinTextNodes, PutsOneSpaceBetweenNeighbours) {
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> some = {"a", "", "b "};
  EXPECT_EQ(join_text_nodes(none), "");
  // The empty node still gets a space on each side, and the trailing space of "b " is kept: only
  // single spaces are added, nothing is trimmed.
  EXPECT_EQ(join_text_nodes(some), "a  b ");
}

TEST(BuildSummary, KeepsWholePiecesWithinTheBudget) {
  const std::string long_piece(299, 'x');
  std::string hundred_wide;
  for (int i = 0; i < 100; ++i) hundred_wide += "\xE2\x82\xAC";  // 100 three-byte characters
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"One. Two. Three.", "One. Two. Three.."},
      {"One. Two. Three", "One. Two. Three."},
      {long_piece + ". tail", ".."},
      {"A. . B", "A. B..."},
      {"What? Yes! Ok", "What? Yes! Ok."},
      {"a.b. c", "a.b. c."},
      {hundred_wide, ".."},                     // 300 bytes + 2 exceed the budget
      {"Short. " + long_piece, "Short..."},  // the second piece does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(build_summary(c.text), c.want);
  }
}

TEST(CollapseBlankLines, KeepsAtMostTwoBlankLines) {
  const struct {
    const char* text;
    // Lines of white space only count as blank and are emptied, at most two blank lines stay in a
    // row, CRLF becomes LF while a lone CR stays, and the whole text is trimmed at both ends while
    // inner lines keep their indentation.
    const char* want;
  } cases[] = {
      {"a\n\n\n\n\nb", "a\n\n\nb"},
      {"a\r\nb", "a\nb"},
      {"a\n \t \nb", "a\n\nb"},
      {"  x  ", "x"},
      {"", ""},
      {"\n\n \n", ""},
      {"a\rb\n", "a\rb"},
      {"  a\n  b", "a\n  b"},
      {"a\n\xC2\xA0\n\n\nb", "a\n\n\nb"},  // a no-break space only is blank too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collapse_blank_lines(c.text), c.want);
  }
}

// ---- hostile input

std::string nested(int depth, std::string_view open, std::string_view close) {
  // An empty close string leaves every opened element unclosed.
  std::string html;
  for (int i = 0; i < depth; ++i) html += open;
  html += "deep";
  for (int i = 0; i < depth; ++i) html += close;
  return html;
}

// 100000 levels of each kind, including svg content and unclosed spans, must still give the single
// word as text, find it in the markdown and find no title.
TEST(HostileInput, DeepNestingNeitherOverflowsNorStalls) {
  const struct {
    const char* open;
    const char* close;
  } kinds[] = {
      {"<div>", "</div>"}, {"<ul><li>", "</li></ul>"}, {"<b>", "</b>"},
      {"<table><tr><td>", "</td></tr></table>"}, {"<blockquote>", "</blockquote>"},
      {"<a href=x><em>", "</em></a>"}, {"<svg>", "</svg>"}, {"<span>", ""},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.open);
    const std::string html = nested(100000, k.open, k.close);
    const HtmlDocument document(html);
    EXPECT_EQ(document_text(document), "deep");
    EXPECT_NE(document_markdown(document).find("deep"), std::string::npos);
    EXPECT_EQ(extract_title(document), "");
  }
}

// A string literal with its NUL characters.
template <std::size_t N>
std::string with_nul(const char (&literal)[N]) {
  // N - 1 drops only the literal's terminating NUL; the embedded ones stay, where constructing
  // from a const char* would stop at the first.
  return std::string(literal, N - 1);
}

TEST(HostileInput, MalformedMarkupStillGivesText) {
  const struct {
    std::string html;
    // An unterminated comment swallows the rest, an open attribute quote swallows all text, CDATA
    // outside svg or math gives no text, stray end tags are ignored, and implied table cells keep
    // their texts apart.
    const char* want_text;
  } cases[] = {
      // NUL is read as U+FFFD: myhtml splices the text around several NULs.
      {with_nul("<p>x\0\0ab\0q</p>"), "x\uFFFD\uFFFDab\uFFFDq"},
      {with_nul("\0\0\xEF\xBF\xBD\0q"), "\uFFFD\uFFFD\uFFFD\uFFFDq"},
      {"<p>before<!-- never closed <p>after", "before"},
      {"<p title=\"never closed>text</p><p>more", ""},
      {"<p>x</p><div class='a", "x"},
      {"<![CDATA[x]]><p>y", "y"},
      {"</p></div></table>plain", "plain"},
      {"<table><td>cell<td>next", "cell next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_text(c.html), c.want_text);
    (void)html_to_markdown(c.html);
  }
}

// Input that myhtml would garble: text split off leading white space and
// then merged across table foster parenting came out with a cut character;
// text after a CR lost characters.
TEST(HostileInput, TextStaysWholeWhereMyhtmlWouldCutIt) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::string html =
      std::string(26, '\n') + "><table>" + bad + bad + "<td>><tr><<tr>" + bad + bad + bad + "<r";
  EXPECT_EQ(html_to_text(html), ">" + bad + bad + "<" + bad + bad + bad + "r >");
  // myhtml drops the line end after a CR and a character reference.
  EXPECT_EQ(html_to_text("<p>a\r&amp;\nb</p>"), "a & b");
  // A CRLF and a lone CR inside the title both become a line feed.
  EXPECT_EQ(extract_title(HtmlDocument("<title>a\r\nb\rc</title>")), "a\nb\nc");
}

// More than 20 MiB of repeated paragraphs: the title is found, the text starts with the first
// paragraph's words and the markdown keeps over 10 MiB, so the page is processed to its end.
TEST(HostileInput, TwentyMegabytePage) {
  std::string html = "<html><head><title>big</title></head><body>";
  while (html.size() < 20 * 1024 * 1024) html += "<p>Lorem <b>ipsum</b> <a href='/x'>dolor</a> sit amet.</p>\n";
  const HtmlDocument document(html);
  EXPECT_EQ(extract_title(document), "big");
  const std::string text = document_text(document);
  EXPECT_TRUE(text.starts_with("big Lorem ipsum dolor sit amet. Lorem"));
  EXPECT_GT(document_markdown(document).size(), 10u * 1024 * 1024);
}

// ---- the tree depth bound

// The same without the depth bound: a parser of its own.
std::string serialized_unbounded(std::string_view html) {
  // A plain single-threaded myhtml parse with no depth bound, used as the reference tree; the tree
  // is destroyed before the parser that owns it.
  myhtml_t* myhtml = myhtml_create();
  myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
  myhtml_tree_t* tree = myhtml_tree_create();
  myhtml_tree_init(tree, myhtml);
  myhtml_parse_single(tree, MyENCODING_UTF_8, html.data(), html.size());
  std::string out = serialized(myhtml_tree_get_document(tree));
  myhtml_tree_destroy(tree);
  myhtml_destroy(myhtml);
  return out;
}

TEST(TreeDepthBound, LeavesShallowerDocumentsAlone) {
  // html, body and 509 divs: 511 open elements at the deepest.
  for (const std::string& html : {nested(509, "<div>", "</div>"), nested(200, "<ul><li>", "</li></ul>"),
                                  nested(500, "<b>", "</b>") + "<p>after"}) {
    // Below the bound, including 500 formatting elements that a following paragraph reopens, the
    // bounded parse serializes exactly as myhtml's own.
    EXPECT_EQ(serialized(HtmlDocument(html).document()), serialized_unbounded(html));
  }
}

// The depth of the deepest node of the document's tree, the root element
// counting 1.
int tree_depth(const HtmlDocument& document) {
  int depth = 0, deepest = 0;
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t*) {
        // Counts on the way in and undoes it on the way out, and stepping into every node lets the
        // walk reach the deepest one.
        deepest = std::max(deepest, ++depth);
        return dom::Step::kInto;
      },
      [&](myhtml_tree_node_t*) { --depth; });
  return deepest;
}

TEST(TreeDepthBound, FlattensDeeperDocumentsKeepingTheirText) {
  // 2000 divs exceed the bound, so the tree differs from myhtml's, yet the text is unchanged and
  // no path is deeper than the bound plus the text node beneath it.
  const std::string html = nested(2000, "<div>", "</div>") + "<p>after</p>";
  const HtmlDocument document(html);
  EXPECT_NE(serialized(document.document()), serialized_unbounded(html));
  EXPECT_EQ(document_text(document), "deep after");
  EXPECT_LE(tree_depth(document), static_cast<int>(HtmlDocument::kMaxOpenElements) + 1);  // + the text node
}


// The white-space separated words of `text`.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  // Splits on white space, so any run of spaces or line breaks separates two words.
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(TreeDepthBound, ElementsPastTheBoundKeepTheirWordsApart) {
  // Elements opened past the bound are flattened, but list items, paragraphs, table cells and
  // headings must still give separate words in the text, and each word must appear on its own in
  // the markdown.
  const struct {
    std::string html;
    const char* text;
  } cases[] = {
      {nested(520, "<div>", "</div>") + "<ul><li>one</li><li>two</li></ul><p>three</p>", "deep one two three"},
      {nested(600, "<b>", "") + "<p>a</p><p>b</p><i>c</i><div>d</div>", "deep a b c d"},
      {nested(515, "<div>", "") + "<table><tr><td>a</td><td>b<div>c</div><p>d</p></td></tr><tr><td>e<td>f</table><p>g",
       "deep a b c d e f g"},
      {nested(600, "<span>", "") + "<a href=x>link</a><code>code</code><h2>head</h2>", "deep link code head"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const HtmlDocument document(c.html);
    EXPECT_EQ(document_text(document), c.text);
    const std::vector<std::string> want = words_of(c.text);
    std::string markdown_text = document_markdown(document);
    for (char& c : markdown_text) {
      // Markdown markup turned into spaces, so "**one**" or "[link](x)" leave the bare word to
      // compare.
      if (std::string_view("*_`#-[]()|>").find(c) != std::string_view::npos) c = ' ';  // markup
    }
    const std::vector<std::string> markdown = words_of(markdown_text);
    for (const std::string& word : want) {
      EXPECT_NE(std::find(markdown.begin(), markdown.end(), word), markdown.end()) << word;
    }
  }
}

// 20000 levels of each pattern, each holding a word: the depth stays within the bound plus a
// margin of 16, every "w" survives, and the markdown is not empty.
TEST(TreeDepthBound, StaysBoundedAndLinearWithTextAtEveryLevel) {
  const char* levels[] = {"<div>w ", "<span>w <p>x</p>", "<ul><li>w ", "<b>w ", "<table><tr><td>w ",
                          "<blockquote>w <i>x</i>", "<svg><g>w ", "<select><option>w ", "<form><div>w "};
  constexpr int kLevels = 20000;
  for (const char* level : levels) {
    SCOPED_TRACE(level);
    std::string html;
    for (int i = 0; i < kLevels; ++i) html += level;
    const HtmlDocument document(html);
    EXPECT_LE(tree_depth(document), static_cast<int>(HtmlDocument::kMaxOpenElements) + 16);
    const std::vector<std::string> words = words_of(document_text(document));
    EXPECT_EQ(std::count(words.begin(), words.end(), "w"), kLevels);
    EXPECT_FALSE(document_markdown(document).empty());
  }
}

TEST(TreeDepthBound, RawTextElementsStayRawBeyondTheBound) {
  const std::string html = nested(1000, "<div>", "") + "<script>if (a<b) x()</script><textarea><b>t</b></textarea>";
  // Past the bound, script and textarea contents stay raw: "a<b" is not read as a tag and
  // "<b>t</b>" stays literal text.
  EXPECT_EQ(html_to_text(html), "deep if (a<b) x() <b>t</b>");
}

// Every corpus page, raw and after stripping, must parse to the tree unbounded myhtml gives, so
// the bound leaves real pages alone; the page count guards against passing on an empty directory.
TEST(TreeDepthBound, CorpusPagesParseAsWithoutTheBound) {
  const std::filesystem::path corpus(SARVEL_CORPUS_DIR);
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() != ".html") continue;
    const std::string page = testing::read_file(entry.path());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(serialized(HtmlDocument(page).document()), serialized_unbounded(page));
    const std::string stripped = strip_unwanted_elements(page);
    EXPECT_EQ(serialized(HtmlDocument(stripped).document()), serialized_unbounded(stripped));
    ++pages;
  }
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace sarvel::content

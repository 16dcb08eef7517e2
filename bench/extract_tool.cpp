// Prints one view of an HTML file, for bench/fidelity.py and for looking at
// the converter's output by hand.
//
//   extract_tool stripped FILE   the HTML without unwanted elements
//   extract_tool markdown FILE   the page's Markdown (as extract_page makes it)
//   extract_tool text FILE       the page's plain text (of the stripped HTML)
//   extract_tool visible FILE    the plain text of FILE as it is (no stripping)
//   extract_tool rendered FILE   the words of FILE as a browser shows them:
//                                text nodes joined as they are, a space only
//                                at block boundaries; hidden elements left out
//   extract_tool counts FILE     headings, links, list items and table cells
//                                of FILE as it is, one "name count" per line
//   extract_tool answer FILE [full]
//                                one extraction of FILE as extract_webpage_content
//                                makes it: wall and CPU time, peak RSS of the process and
//                                the size of the answer's body (the 500-character
//                                preview, or with "full" the whole Markdown)
//   extract_tool colspan [full]  the same for a hostile page built here: 1.1 MB
//                                of table rows whose two cells each span 1000
//                                columns
//
// The file is read as the page fetcher reads a body: invalid UTF-8 replaced.
// Run `answer` and `colspan` in a fresh process each: the peak RSS is the
// process's.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "content/element_rules.h"
#include "content/extractor.h"
#include "content/markdown.h"
#include "content/page.h"
#include "text/utf8.h"

namespace {

using namespace sarvel;
using namespace sarvel::content;

// Elements that start a new line when displayed.
bool starts_line(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_ADDRESS: case MyHTML_TAG_ARTICLE: case MyHTML_TAG_ASIDE:
    case MyHTML_TAG_BLOCKQUOTE: case MyHTML_TAG_BR: case MyHTML_TAG_CAPTION:
    case MyHTML_TAG_CENTER: case MyHTML_TAG_DD: case MyHTML_TAG_DETAILS:
    case MyHTML_TAG_DIALOG: case MyHTML_TAG_DIR: case MyHTML_TAG_DIV: case MyHTML_TAG_DL:
    case MyHTML_TAG_DT: case MyHTML_TAG_FIELDSET: case MyHTML_TAG_FIGCAPTION:
    case MyHTML_TAG_FIGURE: case MyHTML_TAG_FOOTER: case MyHTML_TAG_FORM:
    case MyHTML_TAG_H1: case MyHTML_TAG_H2: case MyHTML_TAG_H3: case MyHTML_TAG_H4:
    case MyHTML_TAG_H5: case MyHTML_TAG_H6: case MyHTML_TAG_HEADER: case MyHTML_TAG_HGROUP:
    case MyHTML_TAG_HR: case MyHTML_TAG_LEGEND: case MyHTML_TAG_LI: case MyHTML_TAG_MAIN:
    case MyHTML_TAG_MENU: case MyHTML_TAG_NAV: case MyHTML_TAG_OL: case MyHTML_TAG_OPTION:
    case MyHTML_TAG_P: case MyHTML_TAG_PRE: case MyHTML_TAG_SECTION: case MyHTML_TAG_SUMMARY:
    case MyHTML_TAG_TABLE: case MyHTML_TAG_TBODY: case MyHTML_TAG_TD: case MyHTML_TAG_TFOOT:
    case MyHTML_TAG_TH: case MyHTML_TAG_THEAD: case MyHTML_TAG_TR: case MyHTML_TAG_UL:
    case MyHTML_TAG_BODY:
      return true;
    default:
      return false;
  }
}

std::string rendered_text(const HtmlDocument& document) {
  std::string out;
  bool space = false;
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node)) {
          for (const char c : dom::text(node)) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
              space = true;
              continue;
            }
            if (space && !out.empty()) out.push_back(' ');
            space = false;
            out.push_back(c);
          }
          return dom::Step::kOver;
        }
        if (!dom::is_element(node) || is_hidden(dom::tag(node))) return dom::Step::kOver;
        if (starts_line(dom::tag(node))) space = true;
        return dom::Step::kInto;
      },
      [&](myhtml_tree_node_t* node) {
        if (dom::is_element(node) && starts_line(dom::tag(node))) space = true;
      });
  return out;
}

// True when the element shows something: a word, or an image with a source.
bool has_content(myhtml_tree_node_t* element) {
  bool found = false;
  dom::walk(
      element,
      [&](myhtml_tree_node_t* node) {
        if (dom::is_text(node) && !utf8::is_blank(dom::text(node))) found = true;
        std::string_view src;
        if (dom::tag(node) == MyHTML_TAG_IMG && dom::attribute(node, "src", &src) && !src.empty()) found = true;
        return found ? dom::Step::kStop : dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return found;
}

void print_counts(const HtmlDocument& document) {
  long headings = 0, links = 0, items = 0, cells = 0;
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t* node) {
        if (!dom::is_element(node)) return dom::Step::kOver;
        const myhtml_tag_id_t tag = dom::tag(node);
        if (is_hidden(tag)) return dom::Step::kOver;
        if (!dom::is_html(node)) return dom::Step::kInto;
        std::string_view href;
        switch (tag) {
          case MyHTML_TAG_H1: case MyHTML_TAG_H2: case MyHTML_TAG_H3:
          case MyHTML_TAG_H4: case MyHTML_TAG_H5: case MyHTML_TAG_H6:
            if (has_content(node)) ++headings;
            break;
          case MyHTML_TAG_A:
            if (dom::attribute(node, "href", &href) && has_content(node)) ++links;
            break;
          case MyHTML_TAG_LI:
            ++items;
            break;
          case MyHTML_TAG_TD: case MyHTML_TAG_TH:
            ++cells;
            break;
          default:
            break;
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  std::printf("headings %ld\nlinks %ld\nitems %ld\ncells %ld\n", headings, links, items, cells);
}

// A page of `bytes` or a little more: one table of rows of two cells that
// span 1000 columns each.
std::string colspan_page(std::size_t bytes) {
  std::string page = "<html><body><table>";
  while (page.size() < bytes) page += "<tr><td colspan=1000>a</td><td colspan=1000>b</td></tr>";
  page += "</table></body></html>";
  return page;
}

// Extracts `page` once and prints what it cost and how big the answer is.
void report_answer(const std::string& page, bool full) {
  const auto start = std::chrono::steady_clock::now();
  const content::ExtractedPage extracted = content::extract_page("https://example.com/", page, std::nullopt, "markdown");
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const std::string& body = full ? extracted.content : extracted.preview;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::printf("page %zu bytes, %s: %.3f s (CPU %.3f s), peak RSS %.1f MB, answer body %zu bytes, %llu words\n",
              page.size(), full ? "full content" : "preview only", elapsed.count(),
              seconds(usage.ru_utime) + seconds(usage.ru_stime),
              static_cast<double>(usage.ru_maxrss) / 1024.0, body.size(),
              static_cast<unsigned long long>(extracted.word_count));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "colspan" && argc <= 3) {
    report_answer(colspan_page(1100 * 1000), argc == 3 && std::string(argv[2]) == "full");
    return 0;
  }
  const bool answer = mode == "answer" && (argc == 3 || argc == 4);
  if (argc != 3 && !answer) {
    std::fprintf(stderr,
                 "usage: extract_tool stripped|markdown|text|visible|rendered|counts FILE\n"
                 "       extract_tool answer FILE [full]\n"
                 "       extract_tool colspan [full]\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string page = utf8::decode_lossy(buffer.str());

  if (answer) {
    report_answer(page, argc == 4 && std::string(argv[3]) == "full");
  } else if (mode == "stripped") {
    std::cout << strip_unwanted_elements(page);
  } else if (mode == "markdown") {
    std::cout << collapse_blank_lines(utf8::trim(html_to_markdown(strip_unwanted_elements(page)))) << '\n';
  } else if (mode == "text") {
    std::cout << html_to_text(strip_unwanted_elements(page)) << '\n';
  } else if (mode == "visible") {
    std::cout << html_to_text(page) << '\n';
  } else if (mode == "rendered") {
    std::cout << rendered_text(HtmlDocument(page)) << '\n';
  } else if (mode == "counts") {
    print_counts(HtmlDocument(page));
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}

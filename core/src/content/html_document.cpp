#include "content/html_document.h"

#include <algorithm>

#include "content/tree_depth_limit.h"

namespace sarvel::content {

// A myhtml parser with its one tree. Set up once per thread and reused.
struct HtmlDocument::Parser {
  myhtml_t* myhtml = nullptr;
  myhtml_tree_t* tree = nullptr;
  bool parsed = false;  // the last parse succeeded

  ~Parser() {
    if (tree != nullptr) myhtml_tree_destroy(tree);
    if (myhtml != nullptr) myhtml_destroy(myhtml);
  }

  // Null when myhtml cannot be set up (out of memory).
  static std::unique_ptr<Parser> create() {
    auto parser = std::make_unique<Parser>();
    parser->myhtml = myhtml_create();
    if (parser->myhtml == nullptr ||
        myhtml_init(parser->myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      return nullptr;
    }
    parser->tree = myhtml_tree_create();
    if (parser->tree == nullptr || myhtml_tree_init(parser->tree, parser->myhtml) != MyHTML_STATUS_OK) {
      return nullptr;
    }
    return parser;
  }
};

namespace {

// A tree keeps the memory of the largest page it has held. After a page
// larger than this, the parser is dropped instead of kept for reuse, so that
// the memory goes back.
constexpr std::size_t kLargestReusedInput = 4 * 1024 * 1024;

// The idle parser of this thread, if any; destroyed with the thread.
thread_local std::unique_ptr<HtmlDocument::Parser> idle_parser;

}  // namespace

bool HtmlDocument::acquire_parser() {
  parser_ = std::move(idle_parser);
  if (parser_ == nullptr) parser_ = Parser::create();
  if (parser_ == nullptr) return false;
  myhtml_tree_clean(parser_->tree);
  limit_tree_depth(parser_->tree, kMaxOpenElements);
  return true;
}

std::string_view HtmlDocument::prepare(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  const std::size_t content = html.find_first_not_of("\t\n\f\r ");
  html.remove_prefix(content == std::string_view::npos ? html.size() : content);
  // Two scans for single characters (memchr) beat one for either of them.
  if (html.find('\r') == std::string_view::npos && html.find('\0') == std::string_view::npos) return html;
  prepared_.reserve(html.size() + 16);
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '\0') {
      prepared_.append("\xEF\xBF\xBD");
    } else if (c == '\r') {
      prepared_.push_back('\n');
      if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    } else {
      prepared_.push_back(c);
    }
  }
  return prepared_;
}

HtmlDocument::HtmlDocument(std::string_view html) : input_size_(html.size()) { parse_whole(prepare(html)); }

void HtmlDocument::parse_whole(std::string_view html) {
  if (!acquire_parser()) return;
  parser_->parsed =
      myhtml_parse_single(parser_->tree, MyENCODING_UTF_8, html.data(), html.size()) == MyHTML_STATUS_OK;
}

HtmlDocument::HtmlDocument(std::string_view html, HeadSuffices head_suffices) : input_size_(html.size()) {
  html = prepare(html);
  if (html.size() <= kFirstPiece) {  // one piece: nothing to stop early
    parse_whole(html);
    return;
  }
  if (!acquire_parser()) return;
  myhtml_tree_t* tree = parser_->tree;
  myhtml_encoding_set(tree, MyENCODING_UTF_8);
  std::size_t piece = kFirstPiece;
  bool ok = true;
  bool asking = true;  // the head may still grow
  while (!html.empty() && ok) {
    const std::size_t size = asking ? std::min(piece, html.size()) : html.size();
    ok = myhtml_parse_chunk_single(tree, html.data(), size) == MyHTML_STATUS_OK;
    html.remove_prefix(size);
    piece *= 2;
    if (!ok || !asking || html.empty()) continue;
    myhtml_tree_node_t* head = myhtml_tree_get_node_head(tree);
    if (head != nullptr && head_suffices(head)) break;
    // Once the body has begun, nothing more goes into the head.
    asking = myhtml_tree_get_node_body(tree) == nullptr;
  }
  // Ending the parse closes whatever is still open, as at the end of a page.
  const bool ended = myhtml_parse_chunk_end(tree) == MyHTML_STATUS_OK;
  parser_->parsed = ok && ended;
}

HtmlDocument::~HtmlDocument() {
  // Another document of this thread may have left its parser idle meanwhile;
  // one idle parser is enough.
  if (parser_ != nullptr && input_size_ <= kLargestReusedInput && idle_parser == nullptr) {
    idle_parser = std::move(parser_);
  }
}

myhtml_tree_node_t* HtmlDocument::document() const {
  if (parser_ == nullptr || !parser_->parsed) return nullptr;
  return myhtml_tree_get_document(parser_->tree);
}

myhtml_tree_node_t* HtmlDocument::root_element() const {
  if (parser_ == nullptr || !parser_->parsed) return nullptr;
  return myhtml_tree_get_node_html(parser_->tree);
}

}  // namespace sarvel::content

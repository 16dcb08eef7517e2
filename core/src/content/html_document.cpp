#include "content/html_document.h"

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
  static Parser* create() {
    auto* parser = new Parser;
    parser->myhtml = myhtml_create();
    if (parser->myhtml == nullptr ||
        myhtml_init(parser->myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
      delete parser;
      return nullptr;
    }
    parser->tree = myhtml_tree_create();
    if (parser->tree == nullptr || myhtml_tree_init(parser->tree, parser->myhtml) != MyHTML_STATUS_OK) {
      delete parser;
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
struct ParserCache {
  HtmlDocument::Parser* idle = nullptr;
  ~ParserCache() { delete idle; }
};

thread_local ParserCache parser_cache;

}  // namespace

HtmlDocument::HtmlDocument(std::string_view html) : input_size_(html.size()) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  parser_ = parser_cache.idle;
  parser_cache.idle = nullptr;
  if (parser_ == nullptr) parser_ = Parser::create();
  if (parser_ == nullptr) return;
  myhtml_tree_clean(parser_->tree);
  limit_tree_depth(parser_->tree, kMaxOpenElements);
  parser_->parsed =
      myhtml_parse_single(parser_->tree, MyENCODING_UTF_8, html.data(), html.size()) == MyHTML_STATUS_OK;
}

HtmlDocument::~HtmlDocument() {
  if (parser_ == nullptr) return;
  if (input_size_ > kLargestReusedInput || parser_cache.idle != nullptr) {
    delete parser_;
    return;
  }
  parser_cache.idle = parser_;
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

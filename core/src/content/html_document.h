// A parsed HTML document: a whole text parsed by the HTML standard's tree
// construction rules (myhtml), with character references decoded and element
// and attribute names lower-cased, plus the few read-only node accessors the
// extractor and the Markdown converter use.
//
// Parsing never fails: a parser that cannot be set up, or that reports an
// error, leaves an empty document (no root element), whose views are empty.
//
// What myhtml is given differs from the text in these ways:
// - a leading byte order mark is dropped, as the standard's decoder does,
//   and so is white space at the start, which the standard's tree builder
//   ignores there (myhtml, splitting it off text, can garble later text);
// - line ends are normalized (CR LF and CR alone become LF), as the
//   standard's input stream preprocessing does. myhtml would do that itself
//   but misplaces the text after a CR in some places (text nodes come out
//   shifted, with cut characters in them);
// - NUL characters are read as U+FFFD, which the standard does everywhere
//   except in text of the body, where it drops them. myhtml mishandles NUL
//   in the same way as CR;
// - the tree is about `kMaxOpenElements` elements deep at most. Once that
//   many elements are open, an element that would open one level deeper
//   takes the place of the current node instead, as its next sibling (as
//   browsers flatten their trees at a similar depth), so its words stay
//   apart from its neighbours'. Under table structure and the few other
//   elements the tree builder cannot close early, a few more levels open
//   and start tags past them are ignored (their content stays, under the
//   deepest open element). This bounds the cost of tree construction, which
//   otherwise grows with the square of the nesting depth; documents that
//   never get that deep parse exactly as without the bound.
//
// Threads: each thread keeps one parser for reuse, so parsing needs no lock.
// A document belongs to the thread that uses it; different documents may be
// parsed and read on different threads at the same time.
#pragma once

#include <myhtml/api.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sarvel::content {

class HtmlDocument {
 public:
  // The depth bound of the tree, counted in open elements (the html element
  // included). Browsers bound their trees at about the same depth.
  static constexpr std::size_t kMaxOpenElements = 512;

  // Parses `html`, which must stay alive as long as the document (myhtml
  // keeps positions in it).
  explicit HtmlDocument(std::string_view html);

  // Decides, from the head element of a page parsed so far, that the rest
  // of the page is not needed.
  using HeadSuffices = bool (*)(myhtml_tree_node_t* head);

  // Parses `html` in pieces of growing size. After each piece, until the
  // body has begun (after which the head no longer changes),
  // `head_suffices` is asked, and when it agrees, parsing ends there: the
  // document then holds the page only up to that point, as if the page
  // ended there. Otherwise the whole page is parsed, exactly as by the
  // constructor above.
  HtmlDocument(std::string_view html, HeadSuffices head_suffices);

  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The document node, or null when nothing could be parsed.
  myhtml_tree_node_t* document() const;
  // The root element (html), or null when nothing could be parsed.
  myhtml_tree_node_t* root_element() const;

  // The size of the parsed text, in bytes.
  std::size_t source_size() const { return input_size_; }

  struct Parser;  // a myhtml parser with its tree, kept per thread for reuse

 private:
  // The first piece of a parse that may stop early: the head of most pages.
  // Each further piece is twice as large, so a long head costs few looks.
  static constexpr std::size_t kFirstPiece = 8 * 1024;

  // The text to give myhtml: `html` without a leading byte order mark,
  // with line ends normalized and NUL characters replaced (kept in
  // prepared_ when it differs).
  std::string_view prepare(std::string_view html);

  // Takes this thread's idle parser (or makes one) and prepares its tree.
  bool acquire_parser();
  void parse_whole(std::string_view html);

  std::unique_ptr<Parser> parser_;
  std::size_t input_size_ = 0;
  std::string prepared_;  // the text parsed, when it had to be changed
};

// Node accessors. All accept any node of a live document.
namespace dom {

inline myhtml_tag_id_t tag(myhtml_tree_node_t* node) { return myhtml_node_tag_id(node); }
inline bool is_text(myhtml_tree_node_t* node) { return tag(node) == MyHTML_TAG__TEXT; }
// True for elements, false for text, comment and doctype nodes.
inline bool is_element(myhtml_tree_node_t* node) {
  const myhtml_tag_id_t id = tag(node);
  return id != MyHTML_TAG__TEXT && id != MyHTML_TAG__COMMENT && id != MyHTML_TAG__DOCTYPE &&
         id != MyHTML_TAG__UNDEF && id != MyHTML_TAG__END_OF_FILE;
}
inline bool is_html(myhtml_tree_node_t* node) {
  return myhtml_node_namespace(node) == MyHTML_NAMESPACE_HTML;
}
inline myhtml_tree_node_t* first_child(myhtml_tree_node_t* node) { return myhtml_node_child(node); }
inline myhtml_tree_node_t* next_sibling(myhtml_tree_node_t* node) { return myhtml_node_next(node); }
inline myhtml_tree_node_t* parent(myhtml_tree_node_t* node) { return myhtml_node_parent(node); }

// The text of a text node (empty for other nodes).
inline std::string_view text(myhtml_tree_node_t* node) {
  std::size_t length = 0;
  const char* data = myhtml_node_text(node, &length);
  return data ? std::string_view(data, length) : std::string_view();
}

// True when the node's children are a template's contents, which the
// standard keeps out of the document tree: no selector matches them and no
// view shows them.
inline bool holds_template_contents(myhtml_tree_node_t* node) {
  return tag(node) == MyHTML_TAG_TEMPLATE && is_html(node);
}

// The value of the element's first attribute named `name`; null when the
// element has no such attribute. An attribute without a value has "".
inline const char* attribute(myhtml_tree_node_t* node, std::string_view name,
                             std::size_t* length) {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node, name.data(), name.size());
  if (attr == nullptr) return nullptr;
  const char* value = myhtml_attribute_value(attr, length);
  if (value == nullptr) {
    *length = 0;
    return "";
  }
  return value;
}

inline bool attribute(myhtml_tree_node_t* node, std::string_view name, std::string_view* value) {
  std::size_t length = 0;
  const char* data = attribute(node, name, &length);
  if (data == nullptr) return false;
  *value = std::string_view(data, length);
  return true;
}

// What a walk does after entering a node.
enum class Step {
  kInto,  // visit the node's children next
  kOver,  // skip the children
  kStop,  // end the walk at once; nothing more is entered or left
};

// Visits the subtree under `root` (root included) in document order without
// recursion. `enter(node)` returns a Step; `leave(node)` follows the node's
// subtree, for every node entered (unless the walk stops), in reverse order
// of entering. Template contents are never visited.
template <class Enter, class Leave>
void walk(myhtml_tree_node_t* root, Enter&& enter, Leave&& leave) {
  if (root == nullptr) return;
  myhtml_tree_node_t* node = root;
  while (true) {
    const Step step = enter(node);
    if (step == Step::kStop) return;
    myhtml_tree_node_t* child = nullptr;
    if (step == Step::kInto && !holds_template_contents(node)) child = first_child(node);
    if (child != nullptr) {
      node = child;
      continue;
    }
    while (true) {
      leave(node);
      if (node == root) return;
      myhtml_tree_node_t* next = next_sibling(node);
      if (next != nullptr) {
        node = next;
        break;
      }
      node = parent(node);
    }
  }
}

}  // namespace dom
}  // namespace sarvel::content

#include "content/tree_depth_limit.h"

#include <myhtml/myhtml.h>

#include <cstdint>

namespace sarvel::content {
namespace {

// Past the bound, elements that cannot be closed early (see can_close_early)
// may still nest this many levels deeper, so that a table or a cell at the
// bound still gets its rows and cells.
constexpr std::size_t kNestingAllowance = 8;

// Start tags that never leave an element open that could take children, and
// those that switch the tokenizer to raw text: renaming the latter would
// change how their content is tokenized.
bool always_allowed(myhtml_tag_id_t tag) {
  switch (tag) {
    // void elements
    case MyHTML_TAG_AREA: case MyHTML_TAG_BASE: case MyHTML_TAG_BASEFONT:
    case MyHTML_TAG_BGSOUND: case MyHTML_TAG_BR: case MyHTML_TAG_COL:
    case MyHTML_TAG_EMBED: case MyHTML_TAG_FRAME: case MyHTML_TAG_HR:
    case MyHTML_TAG_IMAGE: case MyHTML_TAG_IMG: case MyHTML_TAG_INPUT:
    case MyHTML_TAG_KEYGEN: case MyHTML_TAG_LINK: case MyHTML_TAG_META:
    case MyHTML_TAG_PARAM: case MyHTML_TAG_SOURCE: case MyHTML_TAG_TRACK:
    case MyHTML_TAG_WBR:
    // raw text, RCDATA, script data and plain text
    case MyHTML_TAG_SCRIPT: case MyHTML_TAG_STYLE: case MyHTML_TAG_XMP:
    case MyHTML_TAG_IFRAME: case MyHTML_TAG_NOEMBED: case MyHTML_TAG_NOFRAMES:
    case MyHTML_TAG_NOSCRIPT: case MyHTML_TAG_TEXTAREA: case MyHTML_TAG_TITLE:
    case MyHTML_TAG_PLAINTEXT:
    // never open a new element once the body exists
    case MyHTML_TAG_HTML: case MyHTML_TAG_BODY: case MyHTML_TAG_HEAD:
      return true;
    default:
      return false;
  }
}

// Table structure: the table insertion modes follow these elements, and as
// start tags they either open nothing (in body) or first close the open cell.
bool is_table_structure(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_TABLE: case MyHTML_TAG_CAPTION: case MyHTML_TAG_COLGROUP:
    case MyHTML_TAG_COL: case MyHTML_TAG_TBODY: case MyHTML_TAG_THEAD:
    case MyHTML_TAG_TFOOT: case MyHTML_TAG_TR: case MyHTML_TAG_TD: case MyHTML_TAG_TH:
      return true;
    default:
      return false;
  }
}

// Elements whose closing the tree builder keeps track of beyond the stack of
// open elements: the document's own, table structure, templates, forms (the
// form pointer), select and frameset (insertion modes of their own), and
// applet, marquee and object (markers in the list of active formatting
// elements).
bool has_parser_state(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_HTML: case MyHTML_TAG_HEAD: case MyHTML_TAG_BODY:
    case MyHTML_TAG_TEMPLATE: case MyHTML_TAG_FORM: case MyHTML_TAG_SELECT:
    case MyHTML_TAG_FRAMESET: case MyHTML_TAG_APPLET: case MyHTML_TAG_MARQUEE:
    case MyHTML_TAG_OBJECT:
      return true;
    default:
      return is_table_structure(tag);
  }
}

// Whether the current node may be closed before `token` is processed, so
// that the element it opens takes the current node's place: an ordinary
// HTML element, while the insertion mode handles start tags by the rules of
// the body. Closing it then is what an end tag for it would do (a formatting
// element leaves the list of active formatting elements too).
bool can_close_early(myhtml_tree_t* tree, myhtml_tree_node_t* current, myhtml_tag_id_t token_tag) {
  if (current == nullptr || current->ns != MyHTML_NAMESPACE_HTML || has_parser_state(current->tag_id)) {
    return false;
  }
  if (is_table_structure(token_tag)) return false;
  switch (tree->insert_mode) {
    case MyHTML_INSERTION_MODE_IN_BODY: case MyHTML_INSERTION_MODE_IN_CELL:
    case MyHTML_INSERTION_MODE_IN_CAPTION:
      return true;
    default:
      return false;
  }
}

// Whether `token_tag` is a row, cell or section start tag inside a table:
// the tree builder first clears the stack back to the table (or its
// section or row, or closes the open cell) and then opens at most three
// levels above the table, so these never deepen the tree beyond the
// innermost table, which the bound does govern. In foreign content they
// would nest as foreign elements, and in the body they are ignored anyway.
bool stays_within_table(myhtml_tree_t* tree, myhtml_tree_node_t* current, myhtml_tag_id_t token_tag) {
  if (!is_table_structure(token_tag) || token_tag == MyHTML_TAG_TABLE) return false;
  if (current == nullptr || current->ns != MyHTML_NAMESPACE_HTML) return false;
  switch (tree->insert_mode) {
    case MyHTML_INSERTION_MODE_IN_TABLE: case MyHTML_INSERTION_MODE_IN_TABLE_BODY:
    case MyHTML_INSERTION_MODE_IN_ROW: case MyHTML_INSERTION_MODE_IN_CELL:
    case MyHTML_INSERTION_MODE_IN_CAPTION: case MyHTML_INSERTION_MODE_IN_COLUMN_GROUP:
      return true;
    default:
      return false;
  }
}

void* flatten_deep_start_tags(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
  const auto max_open = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(context));
  if (tree->open_elements == nullptr || tree->open_elements->length < max_open) return context;
  if (token->type & MyHTML_TOKEN_TYPE_CLOSE) return context;
  const myhtml_tag_id_t tag = token->tag_id;
  if (tag < MyHTML_TAG_FIRST_ENTRY || tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT ||
      tag == MyHTML_TAG__DOCTYPE || tag == MyHTML_TAG__END_OF_FILE || always_allowed(tag)) {
    return context;
  }
  myhtml_tree_node_t* current = myhtml_tree_current_node(tree);
  if (can_close_early(tree, current, tag)) {
    myhtml_tree_active_formatting_remove(tree, current);  // nothing when it is not listed
    myhtml_tree_open_elements_pop(tree);
    return context;
  }
  if (stays_within_table(tree, current, tag)) return context;
  if (tree->open_elements->length < max_open + kNestingAllowance) return context;
  // A start tag "head" is ignored (as a parse error) in every insertion mode
  // that can hold this many open elements, so the token leaves no element.
  token->tag_id = MyHTML_TAG_HEAD;
  return context;
}

}  // namespace

void limit_tree_depth(myhtml_tree* tree, std::size_t max_open_elements) {
  myhtml_callback_before_token_done_set(
      tree, &flatten_deep_start_tags,
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(max_open_elements)));
}

}  // namespace sarvel::content

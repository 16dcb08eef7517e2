#include "content/tree_depth_limit.h"

#include <myhtml/myhtml.h>

#include <cstdint>

namespace sarvel::content {
namespace {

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

void* ignore_deep_start_tags(myhtml_tree_t* tree, myhtml_token_node_t* token, void* context) {
  const auto max_open = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(context));
  if (tree->open_elements == nullptr || tree->open_elements->length < max_open) return context;
  if (token->type & MyHTML_TOKEN_TYPE_CLOSE) return context;
  const myhtml_tag_id_t tag = token->tag_id;
  if (tag < MyHTML_TAG_FIRST_ENTRY || tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT ||
      tag == MyHTML_TAG__DOCTYPE || tag == MyHTML_TAG__END_OF_FILE || always_allowed(tag)) {
    return context;
  }
  // A start tag "head" is ignored (as a parse error) in every insertion mode
  // that can hold this many open elements, so the token leaves no element.
  token->tag_id = MyHTML_TAG_HEAD;
  return context;
}

}  // namespace

void limit_tree_depth(myhtml_tree* tree, std::size_t max_open_elements) {
  myhtml_callback_before_token_done_set(
      tree, &ignore_deep_start_tags,
      reinterpret_cast<void*>(static_cast<std::uintptr_t>(max_open_elements)));
}

}  // namespace sarvel::content

// A matcher for the simple selectors the extractor needs, such as
// "meta[property='og:title']": a type selector with at most one attribute
// equality, in lists ("a, b"), matched in document order.
//
// Type selectors match an element's local name in any namespace (so an SVG
// title matches "title"), as CSS does; the attribute is the element's first
// attribute of that name, and its value is compared exactly. Template
// contents are not searched.
//
// Threads: pure; any thread may call it for a document it holds.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "content/html_document.h"

namespace sarvel::content {

struct ElementPattern {
  myhtml_tag_id_t tag;
  std::string_view attribute;  // empty: the type selector alone
  std::string_view value;      // compared exactly
};

// A selector list: an element matches it when it matches any of its
// patterns.
using SelectorList = std::span<const ElementPattern>;

// Whether `node` (an element) matches `pattern`.
bool element_matches(myhtml_tree_node_t* node, const ElementPattern& pattern);

// For each selector list, the first element under `root` (root included) in
// document order that matches it, or null; found in one walk, which ends as
// soon as every list has its match.
std::vector<myhtml_tree_node_t*> first_matches(myhtml_tree_node_t* root,
                                               std::span<const SelectorList> lists);

}  // namespace sarvel::content

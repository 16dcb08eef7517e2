// A matcher for the simple selectors the extractor needs, such as
// "meta[property='og:title']": a type selector with at most one attribute
// equality, in lists ("a, b"), matched in one walk in document order.
//
// Type selectors match an element's local name in any namespace (so an SVG
// title matches "title"), as CSS does; the attribute is the element's first
// attribute of that name, and its value is compared exactly. Template
// contents are not searched.
//
// Threads: pure; any thread may call it for a document it holds.
#pragma once

#include <initializer_list>
#include <string_view>

#include "content/html_document.h"

namespace sarvel::content {

struct ElementPattern {
  myhtml_tag_id_t tag;
  std::string_view attribute;  // empty: the type selector alone
  std::string_view value;      // compared exactly
};

// Whether `node` (an element) matches `pattern`.
bool element_matches(myhtml_tree_node_t* node, const ElementPattern& pattern);

// The first element in document order that matches any of `patterns`; null
// when none does.
myhtml_tree_node_t* first_matching_element(const HtmlDocument& document,
                                           std::initializer_list<ElementPattern> patterns);

}  // namespace sarvel::content

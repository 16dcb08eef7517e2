/*
 * Matches elements against a tag with an optional attribute equality, and finds the first match
 * for each of several selector lists in one preorder walk. first_matches keeps one result slot per
 * list and a count of lists still unmatched, so the walk stops as soon as that count reaches zero.
 */
#include "content/element_match.h"

namespace sarvel::content {

bool element_matches(myhtml_tree_node_t* node, const ElementPattern& pattern) {
  if (dom::tag(node) != pattern.tag) return false;
  if (pattern.attribute.empty()) return true;
  std::string_view value;
  // An element without the attribute never matches, even when the pattern's value is empty.
  return dom::attribute(node, pattern.attribute, &value) && value == pattern.value;
}

std::vector<myhtml_tree_node_t*> first_matches(myhtml_tree_node_t* root,
                                               std::span<const SelectorList> lists) {
  std::vector<myhtml_tree_node_t*> found(lists.size(), nullptr);
  std::size_t missing = lists.size();
  dom::walk(
      root,
      [&](myhtml_tree_node_t* node) {
        if (!dom::is_element(node)) return dom::Step::kOver;
        for (std::size_t i = 0; i < lists.size(); ++i) {
          if (found[i] != nullptr) continue;
          for (const ElementPattern& pattern : lists[i]) {
            if (element_matches(node, pattern)) {
              found[i] = node;
              --missing;
              break;
            }
          }
        }
        // Non-elements are stepped over; once each slot is filled, kStop ends the walk early.
        return missing == 0 ? dom::Step::kStop : dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return found;
}

}  // namespace sarvel::content

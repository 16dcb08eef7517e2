#include "content/element_match.h"

namespace sarvel::content {

bool element_matches(myhtml_tree_node_t* node, const ElementPattern& pattern) {
  if (dom::tag(node) != pattern.tag) return false;
  if (pattern.attribute.empty()) return true;
  std::string_view value;
  return dom::attribute(node, pattern.attribute, &value) && value == pattern.value;
}

myhtml_tree_node_t* first_matching_element(const HtmlDocument& document,
                                           std::initializer_list<ElementPattern> patterns) {
  myhtml_tree_node_t* found = nullptr;
  dom::walk(
      document.root_element(),
      [&](myhtml_tree_node_t* node) {
        if (!dom::is_element(node)) return dom::Step::kOver;
        for (const ElementPattern& pattern : patterns) {
          if (element_matches(node, pattern)) {
            found = node;
            return dom::Step::kStop;
          }
        }
        return dom::Step::kInto;
      },
      [](myhtml_tree_node_t*) {});
  return found;
}

}  // namespace sarvel::content

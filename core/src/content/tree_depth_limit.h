// The depth bound of parsed HTML trees (see HtmlDocument): a hook on myhtml's
// tree construction that flattens elements nested too deeply.
//
// Kept apart because it reaches into myhtml's internal tree structure, whose
// header cannot be included together with <myhtml/api.h>.
//
// Threads: installs state on the given tree only; any thread may call it for
// a tree it owns.
#pragma once

#include <cstddef>

struct myhtml_tree;

namespace sarvel::content {

// From now on, while the tree under construction has `max_open_elements` or
// more open elements, a start tag that would open a further element first
// closes the current node, when that is an ordinary element, so that the new
// element becomes its next sibling: elements past the bound are still
// created, side by side at the deepest level allowed, and their text keeps
// its word breaks. Elements whose closing the tree builder tracks elsewhere
// (table structure, templates, forms, select, foreign content and the like)
// are never closed early: under them a few more levels may open, and past
// those the start tag is ignored as the tree builder ignores a stray start
// tag; its content is still parsed. Void elements and the elements whose
// content the tokenizer reads as raw text (script, style, textarea, title
// and the like) are let through: they open no element that can hold further
// elements. So are row, cell and section start tags in a table, which the
// tree builder places within the innermost table. Below the bound the tree
// is built exactly as without the hook.
void limit_tree_depth(myhtml_tree* tree, std::size_t max_open_elements);

}  // namespace sarvel::content

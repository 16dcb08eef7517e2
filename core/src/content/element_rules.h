// How the Markdown converter reads HTML elements: which are blocks, which
// are never displayed, which tables are data (pipe tables) rather than
// layout, and the attributes and text it takes from them.
//
// Pure; any thread may call these for a document it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "content/html_document.h"

namespace sarvel::content {

// The integer at the start of `text` (after HTML white space), as in an
// attribute such as start or colspan; `fallback` when there is none.
long parse_long(std::string_view text, long fallback);

// The value of the element's attribute `name`; "" when it has none.
std::string_view attribute_or_empty(myhtml_tree_node_t* node, std::string_view name);

// 1 to 6 for h1 to h6, 0 for other elements.
int heading_level(myhtml_tag_id_t tag);

// Elements rendered as blocks of their own (paragraphs), separated by a
// blank line. Lists, headings, quotes and the like have rules of their own.
bool is_block(myhtml_tag_id_t tag);

// Elements whose content is never displayed.
bool is_hidden(myhtml_tag_id_t tag);

// A row of one cell that holds a heading: it titles the rows after it, as
// the member tables of generated API documentation do.
bool is_heading_row(myhtml_tree_node_t* row);

// The columns a table cell spans: its colspan, within the bounds HTML sets.
std::size_t column_span(myhtml_tree_node_t* cell);

// A table rendered as pipe tables: nothing inside it that a one-line cell
// would lose (an inner table, a list, a heading outside a heading row,
// preformatted text, a quote), at least one row with two cells or more
// (a single column is layout, better read as paragraphs), and spans that
// leave the padded rows within a few columns per cell (so that the Markdown
// stays linear in the page). Other tables come out as paragraphs, cell by
// cell; heading rows split a pipe table in two around the heading. The
// scan stops at the first element that makes a layout table, so scanning
// every table of a page stays linear.
bool is_data_table(myhtml_tree_node_t* table);

// The text of a pre element as it is displayed: text nodes as they are, br
// as a line end; trailing line ends and white space dropped. `has_links`
// tells whether a link with an address lies inside.
std::string preformatted_text(myhtml_tree_node_t* pre, bool* has_links);

// The code language of a pre element, from a "language-x" or "lang-x" class
// on it or on its first child element; "" when it names none.
std::string code_language(myhtml_tree_node_t* pre);

}  // namespace sarvel::content

// The HTML-to-Markdown converter: renders a parsed page as CommonMark with
// GitHub's pipe tables.
//
// Conventions: ATX headings ("## Title"); paragraphs separated by a blank
// line; "*" and "**" emphasis; inline code in backticks and fenced code
// blocks for pre; [text](url "title") links and ![alt](src "title") images;
// "-" and "1." list items, nested by indentation; "> " block quotes; two
// trailing spaces for a line break; "* * *" for a rule; tables with a header
// row (the first row) and escaped pipes. White space is collapsed outside
// pre, and text that would otherwise read as Markdown syntax is escaped.
// Tables whose cells hold what a one-line cell cannot (a further table, a
// list, a heading, preformatted text, a quote), single-column tables, and
// tables whose column spans would pad their rows to many times their cells,
// are taken for layout: their cells come out as paragraphs. So the Markdown
// stays linear in the page whatever the spans say. Elements that are not
// displayed (head, script, style, template and the like) give nothing.
//
// The walk over the tree lives in markdown.cpp; what it writes and how text
// is escaped, in markdown_writer.h and markdown_escape.h; how it reads
// elements (blocks, hidden elements, data and layout tables), in
// element_rules.h.
//
// The converter never fails: on any internal failure (such as running out of
// memory) it gives the empty string. It walks the tree without recursion, so
// any nesting depth is safe. Pure; any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "content/html_document.h"

namespace sarvel::content {

// The Markdown of `html` parsed as a complete document.
std::string html_to_markdown(std::string_view html);

// The Markdown of an already parsed document.
std::string document_markdown(const HtmlDocument& document);

}  // namespace sarvel::content

/*
 * Checks html_to_markdown against pairs of input HTML and the exact Markdown it should produce,
 * grouped into blocks, inline markup, links and images, lists, code, tables, escaping, white space
 * and robustness. Most tests fill a Fixture array and pass it to expect_markdown through
 * EXPECT_FIXTURES. The others build their input in loops: alt text wrapped in an image tag,
 * thousands of repeated table rows, and very deep nesting.
 */
#include "content/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace sarvel::content {
namespace {

struct Fixture {
  const char* html;
  const char* markdown;
};

// Walks the half-open range [begin, end). SCOPED_TRACE adds the input HTML to any failure message.
void expect_markdown(const Fixture* begin, const Fixture* end) {
  for (const Fixture* f = begin; f != end; ++f) {
    SCOPED_TRACE(f->html);
    EXPECT_EQ(html_to_markdown(f->html), f->markdown);
  }
}

// std::begin and std::end work here because the argument is a local array, not a pointer, so its
// length is known at compile time.
#define EXPECT_FIXTURES(fixtures) expect_markdown(std::begin(fixtures), std::end(fixtures))

// Blocks are separated by one blank line. A single <br> becomes two trailing spaces plus a
// newline, while two <br> in a row act as a paragraph break. A <br> at the edge of a paragraph,
// and empty headings and paragraphs, produce nothing. Nested quotes repeat the ">" prefix.
TEST(Markdown, Blocks) {
  const Fixture fixtures[] = {
      {"<h1>One</h1><h6>Six</h6><p>text</p>", "# One\n\n###### Six\n\ntext"},
      {"<p>a</p><div>b</div><section><p>c</p></section>", "a\n\nb\n\nc"},
      {"<p>a<br>b<br><br>c</p>", "a  \nb\n\nc"},
      {"<p>a<br></p><p><br>b</p>", "a\n\nb"},
      {"<hr><p>after</p>", "* * *\n\nafter"},
      {"<blockquote><p>q</p><blockquote>deeper</blockquote><p>back</p></blockquote><p>out</p>",
       "> q\n>\n> > deeper\n>\n> back\n\nout"},
      {"<dl><dt>term</dt><dd>meaning</dd></dl>", "term\n\nmeaning"},
      {"<h2></h2><p></p><p>only</p>", "only"},
  };
  EXPECT_FIXTURES(fixtures);
}

// White space inside an emphasis tag moves outside it, and empty spans vanish. Adjacent or nested
// spans of the same kind merge. When a delimiter next to punctuation would not read as emphasis,
// the markup is left out and only the text is kept. Code spans use a backtick run longer than any
// run inside them, add padding when the content touches a backtick, and collapse internal white
// space.
TEST(Markdown, Inline) {
  const Fixture fixtures[] = {
      {"<p><em>i</em> <strong>b</strong> <b><i>bi</i></b> <i>x</i></p>", "*i* **b** ***bi*** *x*"},
      {"<p>a<b> spaced </b>b</p>", "a **spaced** b"},  // white space moves outside the markup
      {"<p><b></b><i> </i>x</p>", "x"},
      {"<p><b>a</b><b>b</b></p>", "**ab**"},              // adjacent spans merge
      {"<p><b>x<b>y</b></b></p>", "**xy**"},              // nested like spans collapse
      {"<p>foo<b>\"bar\"</b>baz</p>", "foo\"bar\"baz"},  // unreadable emphasis is left out
      {"<p><b>\"q\"</b>word</p>", "\"q\"word"},           // closer before a word character
      {"<p>x <code>a `b` c</code> <code>`</code> <code> sp  ace </code></p>",
       "x ``a `b` c`` `` ` `` `sp ace`"},
      {"<p><code><b>not</b> bold</code></p>", "`not bold`"},
      {"<p>a<br> <b>b</b></p>", "a  \n**b**"},
  };
  EXPECT_FIXTURES(fixtures);
}

// In destinations, spaces are percent-encoded and parentheses are escaped; quotes in titles get
// backslashes. A link with no text is dropped, and an anchor without href gives plain text. An
// image without src vanishes. A '!' before a link is escaped so it does not read as an image. A
// link around block content is repeated inside each block.
TEST(Markdown, LinksAndImages) {
  const Fixture fixtures[] = {
      {"<a href='/a'>text</a>", "[text](/a)"},
      {"<a href='http://e.com/x y' title='The \"T\"'>link</a>", "[link](http://e.com/x%20y \"The \\\"T\\\"\")"},
      {"<a href='/p(1)'>p</a>", "[p](/p\\(1\\))"},
      {"<a href='/e'></a><a name='anchor'>plain</a>", "plain"},
      {"<a href=''>empty</a>", "[empty]()"},
      {"<img src='i.png' alt='A [x]' title='t'>", "![A \\[x\\]](i.png \"t\")"},
      {"<img alt='no source'>", ""},
      {"<a href='/x'><img src='i.png' alt='pic'></a>", "[![pic](i.png)](/x)"},
      {"<p>wow!<a href='/x'>link</a></p>", "wow\\![link](/x)"},
      {"<a href='/c'><div><h3>Card</h3><p>Text</p></div></a>", "### [Card](/c)\n\n[Text](/c)"},
      {"<a href='/o'><code>f()</code></a> and <code>g(<a href='/h'>h</a>)</code>",
       "[`f()`](/o) and `g(`[`h`](/h)`)`"},
  };
  EXPECT_FIXTURES(fixtures);
}

// An image's description reads back, as a Markdown reader renders it, as
// exactly the alt text (white space collapsed).
TEST(Markdown, ImageDescriptionsReadAsTheirAltText) {
  const struct {
    const char* alt;  // as written in the attribute
    const char* description;
  } cases[] = {
      {"<span style='x'>Nintendo</span> *star* [a](b)", "\\<span style='x'>Nintendo\\</span> \\*star\\* \\[a\\](b)"},
      {"a_b _c_ `code` \\d ~s~ **", "a_b \\_c\\_ \\`code\\` \\\\d \\~s\\~ \\*\\*"},
      {"&amp;copy; AT&amp;T 1 &lt; 2 &lt;b&gt; &lt;http://a.b&gt;", "\\&copy; AT&T 1 < 2 \\<b> \\<http://a.b>"},
      {"Wow![x](y)! ![", "Wow\\!\\[x\\](y)! \\!\\["},
      {"  spaced\n\tout  ", "spaced out"},
      {"", ""},
  };
  // The alt attribute is decoded for entities before it is escaped. So "&amp;copy;" becomes the
  // literal text "&copy;", which then needs "\&" to avoid reading as an entity. Surrounding white
  // space is trimmed and inner runs are collapsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alt);
    EXPECT_EQ(html_to_markdown(std::string("<img src='i.png' alt=\"") + c.alt + "\">"),
              std::string("![") + c.description + "](i.png)");
  }
}

// Bullets are "- "; ordered items count from start, and a value attribute resets the count. A
// nested list is indented by the width of its parent's marker: 2 under "- ", 3 under "1. ". An
// empty item keeps a bare marker, and a stray <li> outside any list still gets a bullet.
TEST(Markdown, Lists) {
  const Fixture fixtures[] = {
      {"<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
      {"<ol><li>a</li><li>b</li></ol>", "1. a\n2. b"},
      {"<ol start='9'><li>a</li><li>b</li><li value='20'>c</li></ol>", "9. a\n10. b\n20. c"},
      {"<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>", "- a\n  - b\n    - c\n\n- d"},
      {"<ol><li>one<ol><li>inner</li></ol></li></ol>", "1. one\n   1. inner"},
      {"<ul><li>a<ol start='3'><li>b</li></ol></li></ul>", "- a\n\n  3. b"},
      {"<ul><li><p>p1</p><p>p2</p></li></ul>", "- p1\n\n  p2"},
      {"<ul><li>code:<pre>x = 1\n  y</pre></li></ul>", "- code:\n\n  ```\n  x = 1\n    y\n  ```"},
      {"<ul><li></li><li>x</li></ul>", "-\n- x"},
      {"<ul><li>a<ul><li></li></ul></li></ul>", "- a\n\n  -"},
      {"<li>stray</li>", "- stray"},
      {"<blockquote><ul><li>in quote</li></ul></blockquote>", "> - in quote"},
      {"<ul><li><h3>Head</h3>text</li></ul>", "- ### Head\n\n  text"},
  };
  EXPECT_FIXTURES(fixtures);
}

// A <pre> becomes a fenced block, taking its language from a "language-" class. The fence is one
// backtick longer than any run of backticks in the body. A final line of only white space is
// dropped, <br> becomes a newline, and a <pre> holding only white space disappears. A <pre> that
// contains a link is written instead as code spans joined by hard breaks, so the link stays
// usable.
TEST(Markdown, Code) {
  const Fixture fixtures[] = {
      {"<pre><code class='language-js'>let a = 1;\n\nif (a) {}\n</code></pre>", "```js\nlet a = 1;\n\nif (a) {}\n```"},
      {"<pre>  indented\n\ttab\n   </pre>", "```\n  indented\n\ttab\n```"},
      {"<pre>has ``` fence</pre>", "````\nhas ``` fence\n````"},
      {"<pre>line<br>break</pre>", "```\nline\nbreak\n```"},
      {"<pre>\n</pre><p>x</p>", "x"},
      {"<pre>a <a href='/g'>b</a>\n  c</pre>", "`a `[`b`](/g)  \n`  c`"},  // links survive
  };
  EXPECT_FIXTURES(fixtures);
}

// The first row becomes the header, with a "---" separator row. Pipes inside cells are escaped.
// Block content in a cell is flattened onto one line. A caption comes before the table as its own
// paragraph. Tables with one column, with block content such as lists or a nested table, or with
// very large spans are unpacked into plain blocks. A full-width heading row splits the table in
// two.
TEST(Markdown, Tables) {
  const Fixture fixtures[] = {
      {"<table><thead><tr><th>h1</th><th>h2</th></tr></thead>"
       "<tbody><tr><td><em>a</em>|b</td><td><code>c|d</code></td></tr></tbody></table>",
       "| h1 | h2 |\n| --- | --- |\n| *a*\\|b | `c\\|d` |"},
      {"<table><caption>Cap</caption><tr><th colspan=2>wide</th></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>",
       "Cap\n\n| wide |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |"},
      {"<table><tr><td><a href='/l' title='t'>l</a><br>x</td><td><p>p1</p><p>p2</p></td></tr></table>",
       "| [l](/l \"t\") x | p1 p2 |\n| --- | --- |"},
      {"<table><tr><td>&nbsp;</td><td>x</td></tr></table>", "|  | x |\n| --- | --- |"},
      {"<table><tr><td>only</td></tr><tr><td>column</td></tr></table>", "only\n\ncolumn"},
      {"<table><tr><td><ul><li>a</li></ul></td><td>b</td></tr></table>", "- a\n\nb"},
      {"<table><tr><td>x<table><tr><td>i</td><td>j</td></tr></table></td><td>y</td></tr></table>",
       "x\n\n| i | j |\n| --- | --- |\n\ny"},
      {"<table><tr><td colspan=2><h2>Macros</h2></td></tr><tr><td>int</td><td>f()</td></tr>"
       "<tr><td colspan=2><h2>Types</h2></td></tr><tr><td>x</td><td>y</td></tr></table>",
       "## Macros\n\n| int | f() |\n| --- | --- |\n\n## Types\n\n| x | y |\n| --- | --- |"},
      {"<h2>In <table><tr><td>a</td><td>b</td></tr></table> heading</h2>", "## In a b heading"},
      // A span pads its own row right after the cell.
      {"<table><tr><td colspan=3>x</td><td>y</td></tr><tr><td>1</td><td>2</td><td>3</td><td>4</td></tr></table>",
       "| x |  |  | y |\n| --- | --- | --- | --- |\n| 1 | 2 | 3 | 4 |"},
      // Spans that would pad the rows far beyond their cells: read as layout.
      {"<table><tr><td colspan=1000>a</td><td colspan=1000>b</td></tr>"
       "<tr><td colspan=1000>c</td><td colspan=1000>d</td></tr></table>",
       "a\n\nb\n\nc\n\nd"},
      {"<table><tr><td colspan=40>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>", "a\n\nb\n\nc\n\nd"},
  };
  EXPECT_FIXTURES(fixtures);
}

// Each loop builds 2000 copies of a row with large or unclosed spans. The output must stay under
// twice the input size, so padding cannot multiply, and 'b' must still appear, so content is not
// dropped to meet that limit.
TEST(Markdown, TableSpansNeverMultiplyThePage) {
  for (const char* row : {"<tr><td colspan=1000>a</td><td colspan=1000>b</td></tr>",
                          "<tr><td colspan=12>a<td>b<tr><td>c<td>d",
                          "<tr><th colspan=30><h2>h</h2><tr><td>a<td colspan=30>b"}) {
    SCOPED_TRACE(row);
    std::string html = "<table>";
    for (int i = 0; i < 2000; ++i) html += row;
    html += "</table>";
    const std::string markdown = html_to_markdown(html);
    EXPECT_LT(markdown.size(), 2 * html.size());
    EXPECT_NE(markdown.find('b'), std::string::npos);
  }
}

// Block markers are escaped only at the start of a line. A '#' inside a heading is left alone,
// except a final one that would read as a closing sequence. Underscores are escaped only at the
// edges of words. Entities are decoded, then re-escaped where the result would read as HTML or as
// an entity ("\<b>", "\&amp;"), while "a < b" stays plain.
TEST(Markdown, EscapesTextThatWouldReadAsSyntax) {
  const Fixture fixtures[] = {
      {"<p>* not a list</p>", "\\* not a list"},
      {"<p># not a heading</p>", "\\# not a heading"},
      {"<p>2021. A year</p><p>1) x</p>", "2021\\. A year\n\n1\\) x"},
      {"<p>+ y</p><p>- z</p><p>&gt; q</p>", "\\+ y\n\n\\- z\n\n\\> q"},
      {"<p>---</p><p>===</p><p>a<br>--</p>", "\\---\n\n\\===\n\na  \n\\--"},
      {"<p>a_b _c_ 2*3 [x](y) `t` \\d ~s~</p>", "a_b \\_c\\_ 2\\*3 \\[x\\](y) \\`t\\` \\\\d \\~s\\~"},
      {"<p>&lt;b&gt; &amp;amp; &amp;#65; &copy; AT&amp;T a &lt; b</p>", "\\<b> \\&amp; \\&#65; \u00A9 AT&T a < b"},
      {"<h1>C# is #1 #</h1>", "# C# is #1 \\#"},
      {"<p><span>1</span>. split</p>", "1\\. split"},
  };
  EXPECT_FIXTURES(fixtures);
}

// Runs of white space collapse to one space. A non-breaking space survives as U+00A0 inside text,
// but it is trimmed at the edges, so a paragraph holding only one disappears. Ideographic spaces
// are trimmed like ASCII spaces. The content of head, script, style and template is omitted.
TEST(Markdown, WhiteSpaceAndHiddenContent) {
  const Fixture fixtures[] = {
      {"<p>  a \n\t b  </p>", "a b"},
      {"<p>x&nbsp;y</p><p>&nbsp;</p><p>&nbsp;a&nbsp;</p>", "x\u00A0y\n\na"},
      {"<p><b>\u3000\u3000ideographic</b></p>", "**ideographic**"},
      {"<head><title>T</title><style>p{}</style></head><body><script>x</script>"
       "<template>t</template><p>shown</p></body>",
       "shown"},
      {"", ""},
      {"<p>a</p>\n\n   \n<p>b</p>", "a\n\nb"},
  };
  EXPECT_FIXTURES(fixtures);
}

TEST(Markdown, NeverFails) {
  std::string deep;
  // 100000 levels of quote, list, link and bold, none of them closed. The test expects the call to
  // return with the innermost text still present.
  for (int i = 0; i < 100000; ++i) deep += "<blockquote><ul><li><a href=x><b>";
  deep += "deep";
  const std::string markdown = html_to_markdown(deep);
  EXPECT_NE(markdown.find("deep"), std::string::npos);
  const char with_nul[] = "\0<p>\0</p>\xEF\xBF\xBF";
  // Subtracting 1 from sizeof drops the terminating NUL, and the (pointer, length) constructor
  // keeps the embedded ones. The expected output turns each NUL into U+FFFD and passes the U+FFFF
  // noncharacter through unchanged.
  EXPECT_EQ(html_to_markdown(std::string(with_nul, sizeof with_nul - 1)), "\uFFFD\n\n\uFFFD\n\n\uFFFF");
}

}  // namespace
}  // namespace sarvel::content

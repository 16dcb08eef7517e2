#!/usr/bin/env python3
"""How much of a page survives the Markdown conversion.

For every page of a corpus: renders the page's Markdown back to HTML with
cmark-gfm (GFM tables on) and compares, as the share of words the two word
sequences have in common (a minimal diff):
  - "shown": the words a browser shows of the stripped page and of the
    rendered HTML (text nodes joined as they are, a space only at block
    boundaries, hidden elements such as head left out); this measures what
    the conversion keeps;
  - "text": the extractor's own plain text (html_to_text) of the stripped page
    and of the rendered HTML. html_to_text puts a space between any two text
    nodes, so markup inside a word ("Hel<b>lo</b>", highlighted code) splits
    it on the page's side only, and it includes the head's title: this
    comparison also counts those differences of the plain-text view;
and the headings, links (with content), list items and table cells of the
stripped page with those of the rendered HTML.

Usage: bench/fidelity.py TOOL [PAGES_DIR] [--show N] [--threshold 0.99]
  TOOL       the extract_tool executable (build-*/bench/extract_tool)
  PAGES_DIR  defaults to ../shared/corpus/pages next to the repository
Needs cmark-gfm and diff on PATH. Prints one line per page, then totals.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGES = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "corpus", "pages"))
COUNTED = ("headings", "links", "items", "cells")


def run(args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def counts(tool, path):
    result = {}
    for line in run([tool, "counts", path]).decode().splitlines():
        name, value = line.split()
        result[name] = int(value)
    return result


def common_words(a, b, workdir):
    """Number of words the two sequences share, by a minimal line diff."""
    if not a or not b:
        return 0
    pa, pb = os.path.join(workdir, "a.words"), os.path.join(workdir, "b.words")
    with open(pa, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(a) + "\n")
    with open(pb, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(b) + "\n")
    out = subprocess.run(["diff", "-d", pa, pb], capture_output=True).stdout.decode(errors="replace")
    removed = sum(1 for line in out.splitlines() if line.startswith("< "))
    return len(a) - removed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("pages", nargs="?", default=DEFAULT_PAGES)
    parser.add_argument("--threshold", type=float, default=0.99)
    parser.add_argument("--show", type=int, default=0, help="print the first N word differences of failing pages")
    args = parser.parse_args()

    names = sorted(n for n in os.listdir(args.pages) if n.endswith(".html"))
    totals = {k: [0, 0] for k in COUNTED}
    agreeing = 0
    text_agreeing = 0
    with tempfile.TemporaryDirectory() as workdir:
        print(f"{'page':45} {'words':>7} {'shown':>7} {'text':>7}  " + "  ".join(f"{k:>13}" for k in COUNTED))
        for name in names:
            page = os.path.join(args.pages, name)
            stripped = os.path.join(workdir, "stripped.html")
            with open(stripped, "wb") as f:
                f.write(run([args.tool, "stripped", page]))
            markdown = run([args.tool, "markdown", page])
            rendered = os.path.join(workdir, "rendered.html")
            with open(rendered, "wb") as f:
                f.write(run(["cmark-gfm", "-e", "table"], markdown))
            def words(mode, path):
                return run([args.tool, mode, path]).decode(errors="surrogateescape").split()

            def agreement(a, b):
                longest = max(len(a), len(b))
                return common_words(a, b, workdir) / longest if longest else 1.0

            text_agreement = agreement(words("text", page), words("visible", rendered))
            text_agreeing += text_agreement >= args.threshold
            shown = words("rendered", stripped)
            shown_agreement = agreement(shown, words("rendered", rendered))
            agreeing += shown_agreement >= args.threshold
            want, got = counts(args.tool, stripped), counts(args.tool, rendered)
            cells = []
            for k in COUNTED:
                totals[k][0] += want[k]
                totals[k][1] += got[k]
                cells.append(f"{got[k]:>6}/{want[k]:<6}")
            print(f"{name[:45]:45} {len(shown):>7} {shown_agreement:>7.2%} {text_agreement:>7.2%}  " + "  ".join(cells))
            if args.show and shown_agreement < args.threshold:
                diff = subprocess.run(["diff", "-d", os.path.join(workdir, "a.words"), os.path.join(workdir, "b.words")],
                                      capture_output=True).stdout.decode(errors="replace").splitlines()
                print("    " + "\n    ".join(diff[: args.show]))
    print()
    print(f"pages whose shown words agree at {args.threshold:.0%} or more: {agreeing}/{len(names)} ({agreeing / len(names):.1%})")
    print(f"pages whose plain texts agree at {args.threshold:.0%} or more: {text_agreeing}/{len(names)} ({text_agreeing / len(names):.1%})")
    for k in COUNTED:
        want, got = totals[k]
        print(f"{k:9} kept {got}/{want}" + (f" ({got / want:.1%})" if want else ""))


if __name__ == "__main__":
    sys.exit(main())

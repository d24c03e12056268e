#!/usr/bin/env python3
"""Turns the project's Markdown texts into plain text that Notepad shows
well: lines of at most 80 characters, tables as lists, no Markdown marks.

    plain_text.py SOURCE.md OUTPUT.txt

It reads the Markdown the project writes, and no more: headings (#, ##,
###), paragraphs, lists with "- " or "1. " (nested by indentation),
fenced code blocks, and tables. Code spans lose their backticks (one of marks alone, such as ".", is
put in double quotes instead), bold text
its stars, a link becomes "text (address)". A table becomes a list, one
item a row: the first cell, then the other cells indented below it. Code
blocks keep their lines as they stand, indented by four. Lines that are a
Markdown comment alone (notes for the authors) are left out. The output
has CR LF line ends; the same input always gives the same bytes.
"""

import re
import sys
import textwrap

WIDTH = 80
UNDERLINES = {1: "=", 2: "-", 3: "~"}
ITEM = re.compile(r"^( *)(- |\d+\. )(.*)$")


def inline(text):
    """A line of running text without its Markdown marks."""
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            code = part[1:-1]
            # A mark alone, such as "." or "/", would read as the sentence's
            # own punctuation without quotes around it.
            lone_mark = code and not any(c.isalnum() or c.isspace() or c == '"' for c in code)
            out.append(f'"{code}"' if lone_mark else code)
            continue
        part = re.sub(r"\*\*(.+?)\*\*", r"\1", part)
        part = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", part)
        out.append(part)
    return "".join(out)


def wrap(text, first, rest):
    wrapper = textwrap.TextWrapper(width=WIDTH, initial_indent=first, subsequent_indent=rest,
                                   break_long_words=False, break_on_hyphens=False)
    return wrapper.wrap(inline(" ".join(text.split()))) or [first.rstrip()]


def cells(row):
    """A table row's cells; a | inside a code span belongs to the cell."""
    found, cell, in_code = [], "", False
    for c in row.strip().strip("|"):
        if c == "`":
            in_code = not in_code
        if c == "|" and not in_code:
            found.append(cell.strip())
            cell = ""
        else:
            cell += c
    found.append(cell.strip())
    return found


def convert(markdown):
    lines = [l for l in markdown.replace("\r\n", "\n").split("\n")
             if not (l.startswith("<!--") and l.endswith("-->"))]
    out = []
    i = 0

    def blank():
        if out and out[-1] != "":
            out.append("")

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped:
            i += 1
            continue
        heading = re.match(r"^(#{1,3}) (.*)$", line)
        if heading:
            blank()
            title = inline(heading.group(2))
            out += [title, UNDERLINES[len(heading.group(1))] * len(title), ""]
            i += 1
            continue
        if stripped.startswith("```"):
            indent = len(line) - len(line.lstrip())
            i += 1
            blank()
            while i < len(lines) and not lines[i].strip().startswith("```"):
                code = lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i]
                out.append(("    " + " " * indent + code).rstrip())
                i += 1
            i += 1
            out.append("")
            continue
        if stripped.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append(cells(lines[i]))
                i += 1
            blank()
            # The header and the rule below it name the columns only.
            for row in rows[2:]:
                out += wrap(row[0], "- ", "  ")
                for cell in row[1:]:
                    out += wrap(cell, "  ", "  ")
            out.append("")
            continue
        item = ITEM.match(line)
        if item:
            indent, mark, text = len(item.group(1)), item.group(2), item.group(3)
            i += 1
            # The item's text runs on over lines indented past its mark.
            while i < len(lines) and lines[i].strip() and not ITEM.match(lines[i]) \
                    and not lines[i].strip().startswith(("```", "|", "#")) \
                    and len(lines[i]) - len(lines[i].lstrip()) > indent:
                text += " " + lines[i].strip()
                i += 1
            out += wrap(text, " " * indent + mark, " " * (indent + len(mark)))
            following = i < len(lines) and ITEM.match(lines[i])
            if not following:
                out.append("")
            continue
        text = []
        while i < len(lines) and lines[i].strip() and not ITEM.match(lines[i]) \
                and not lines[i].strip().startswith(("```", "|", "#")):
            text.append(lines[i].strip())
            i += 1
        indent = len(line) - len(line.lstrip())
        blank()
        out += wrap(" ".join(text), " " * indent, " " * indent)
        out.append("")
    while out and out[-1] == "":
        out.pop()
    return "\r\n".join(out) + "\r\n"


if __name__ == "__main__":
    source, target = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        text = convert(f.read())
    with open(target, "w", encoding="utf-8", newline="") as f:
        f.write(text)

#!/usr/bin/env python3
"""Follows every relative link and #anchor of Markdown files; fails on a broken one.

    check_links.py FILE.md...

A link is [text](target) or [text]: target outside code (fenced blocks and
`inline code` are skipped). http(s), mailto and other schemes are not
followed. A relative target must exist (relative to the file's folder); an
#anchor, alone or after a .md target, must be a heading of that file as
GitHub names it (lower case, punctuation removed, spaces turned into '-',
a repeated heading suffixed -1, -2, ...) or an <a name> / <a id> in it.
"""
import os
import re
import sys

FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t#]*$")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"", re.I)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) outside fenced code blocks, inline code blanked."""
    fence = None
    for number, line in enumerate(text.split("\n"), start=1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif match.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, re.sub(r"(`+)(.+?)\1", lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor of a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link counts by its text
    text = re.sub(r"<[^>]+>", "", text).replace("`", "")
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found, seen = set(), {}
        fence = None
        for line in text.split("\n"):
            match = FENCE.match(line)
            if match:
                fence = match.group(1) if fence is None else (None if match.group(1) == fence else fence)
                continue
            if fence is not None:
                continue
            heading = HEADING.match(line)
            if heading:
                base = slug(heading.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                found.add(base if count == 0 else "%s-%d" % (base, count))
            found.update(HTML_ANCHOR.findall(line))
        cache[path] = found
    return cache[path]


def links(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            yield number, definition.group(1)


def broken_links(path):
    problems = []
    folder = os.path.dirname(os.path.abspath(path))
    for number, target in links(path):
        if not target or SCHEME.match(target) or target.startswith("//"):
            continue
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(folder, file_part)) if file_part else os.path.abspath(path)
        where = "%s:%d: %s" % (path, number, target)
        if not os.path.exists(resolved):
            problems.append(where + ": no such file")
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            problems.append(where + ": no heading #%s in %s" % (anchor, os.path.relpath(resolved)))
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems, count = [], 0
    for path in argv[1:]:
        count += sum(1 for _ in links(path))
        problems += broken_links(path)
    for problem in problems:
        print("broken link: " + problem)
    if problems:
        print("%d broken links" % len(problems))
        return 1
    print("%d links in %d files, none broken" % (count, len(argv) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Makes a manual page from a program's own --help text and a page template.

The options, the synopsis and the exit statuses are taken from what the built
program prints, so the page and --help cannot say different things; the
template (scdoc, with @NAME@ placeholders) adds what --help leaves out.

    help_to_scdoc.py patchclient PROGRAM TEMPLATE OUT.1.gz
    help_to_scdoc.py dpk PROGRAM TEMPLATE OUT.1.gz

The page is converted with scdoc and compressed without a time stamp, so the
same sources always give the same bytes.
"""

import gzip
import re
import subprocess
import sys

OPTION = re.compile(r"^ {1,4}(-\S.*?)(?: {2,}(\S.*))?$")


def run(program, *args):
    done = subprocess.run([program, *args], capture_output=True, text=True, check=True)
    return done.stdout


def escape(text):
    """scdoc's markup characters, taken literally."""
    return re.sub(r"([\\*_])", r"\\\1", text)


def line_start(text):
    """A line that scdoc would read as markup (a table, a list, a literal
    block), so that a help text can never make the build fail. (A line that
    starts with '.' would still reach roff as a request: no help text does.)"""
    if text and text[0] in "[]|:-`~":
        return "\\" + text
    return text


def term(text):
    """An option's name in bold and its operands underlined."""
    out = []
    for piece in re.split(r"(\s+|,\s*|\[|\]|\|)", text):
        if not piece:
            continue
        if piece.startswith("-"):
            name, eq, value = piece.partition("=")
            out.append("*" + escape(name) + "*" + (eq + value_markup(value) if eq else ""))
        else:
            out.append(value_markup(piece))
    return "".join(out)


def value_markup(text):
    if re.fullmatch(r"[A-Z][A-Z0-9_.]*(\.\.\.)?", text):
        return "_" + escape(text) + "_"
    return escape(text)


def paragraphs_and_options(lines):
    """Plain paragraphs, each on one line, and options as indented entries."""
    out = []
    paragraph = []
    item = None  # [term, description words]

    def flush():
        nonlocal paragraph, item
        if paragraph:
            out.append(line_start(escape(" ".join(paragraph))))
            out.append("")
            paragraph = []
        if item:
            out.append(term(item[0]))
            out.append("\t" + line_start(escape(" ".join(item[1]))))
            out.append("")
            item = None

    for line in lines:
        match = OPTION.match(line)
        if not line.strip():
            flush()
        elif match:
            flush()
            item = [match.group(1).strip(), [match.group(2)] if match.group(2) else []]
        elif item is not None and line.startswith("    "):
            item[1].append(line.strip())
        else:
            if item is not None:
                flush()
            paragraph.append(line.strip())
    flush()
    return "\n".join(out).rstrip() + "\n"


def synopsis(usage_lines, program):
    """'usage: prog ARGS' lines as one line each, the program's name in bold."""
    out = []
    for line in usage_lines:
        words = line.replace("usage:", "", 1).strip()
        assert words.startswith(program), line
        out.append("*" + program + "*" + term(words[len(program):]))
    return "++\n".join(out) + "\n"


def split_blocks(text):
    blocks, current = [], []
    for line in text.splitlines():
        if line.strip():
            current.append(line)
        elif current:
            blocks.append(current)
            current = []
    if current:
        blocks.append(current)
    return blocks


def exit_status(blocks):
    """The text after "exit status:", from its line to the end of its block."""
    for block in blocks:
        for i, line in enumerate(block):
            if re.match(r"(?i)exit status:", line):
                text = " ".join(l.strip() for l in block[i:])
                return escape(re.sub(r"(?i)^exit status:\s*", "", text)) + "\n", block
    raise SystemExit("help text without an exit status")


def patchclient_page(program, template):
    help_text = run(program, "--help")
    blocks = split_blocks(help_text)
    usage, description = blocks[0], blocks[1]
    status, status_block = exit_status(blocks)
    options = [l for b in blocks[2:] if b is not status_block for l in b if l.strip() != "options:"]
    return fill(template, {
        "SYNOPSIS": synopsis(usage, "patchclient"),
        "DESCRIPTION": paragraphs_and_options(description),
        "OPTIONS": paragraphs_and_options(options),
        "EXIT_STATUS": status,
    })


def dpk_page(program, template):
    overview = run(program, "--help")
    blocks = split_blocks(overview)
    status, _ = exit_status(blocks)
    names = []
    for block in blocks:
        if block[0].strip() == "commands:":
            names = [l.split()[0] for l in block[1:]]
    if not names:
        raise SystemExit("dpk --help lists no commands")
    sections = []
    for name in names:
        text = run(program, "help", name)
        lines = text.splitlines()
        usage = lines[0]
        summary = lines[1].strip()
        body = lines[2:]
        sections.append("## " + escape(name) + "\n\n" + synopsis([usage], "dpk") + "\n" + line_start(escape(summary)) +
                        "\n\n" + paragraphs_and_options(body))
    return fill(template, {
        "SYNOPSIS": "*dpk* _COMMAND_ [_ARGS_...]\n",
        "COMMANDS": "\n".join(sections),
        "EXIT_STATUS": status,
    })


def fill(template, values):
    def replace(match):
        key = match.group(1)
        if key not in values:
            raise SystemExit("unknown placeholder @%s@" % key)
        return values[key].rstrip("\n")
    return re.sub(r"@([A-Z_]+)@", replace, template)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("patchclient", "dpk"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, program, template_path, out_path = sys.argv[1:]
    with open(template_path, encoding="utf-8") as f:
        template = f.read()
    page = (patchclient_page if kind == "patchclient" else dpk_page)(program, template)
    roff = subprocess.run(["scdoc"], input=page, capture_output=True, text=True)
    if roff.returncode != 0:
        sys.stderr.write(page)
        sys.stderr.write("scdoc: " + roff.stderr)
        return 1
    with open(out_path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as out:
            out.write(roff.stdout.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the COMMANDS section of moxafen-cli's manual page, as an include file for help2man.

help2man turns `moxafen-cli --help` into the page; each command's own help (`moxafen-cli help
COMMAND`, for every command that `--help` lists) is added here in the same layout: one
subsection per command, its usage and description, then its options and arguments as tagged
paragraphs. The options every command takes (-h, -V, -q, -v) are on the page once already.
Run by the build when help2man is found:

    scripts/man-commands.py PROGRAM OUTPUT
"""

import re
import subprocess
import sys

# "  arrange     arrange the photos ..." in the program's help, below "Commands:".
COMMAND = re.compile(r"^  (\S+)\s{2,}")
# "  --levels <LEVELS>      folder levels ...": an option or argument and its text.
ENTRY = re.compile(r"^  (\S.*?)(?:\s{2,}(.*))?$")
GLOBAL = re.compile(r"^-[hVqv], --")


def run(program, *arguments):
    done = subprocess.run([program, *arguments], capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0:
        sys.exit(f"{program} {' '.join(arguments)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def roff(text):
    """Text as roff reads it literally: backslashes and hyphens escaped, no request at a line's start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def commands(program):
    names, listing = [], False
    for line in run(program, "--help").splitlines():
        if line == "Commands:":
            listing = True
        elif listing and not line.strip():
            break
        elif listing and (match := COMMAND.match(line)) and match.group(1) != "help":
            names.append(match.group(1))
    return names


def entries(lines):
    """(name, text) pairs of an indented block; a deeper line continues the text above it."""
    found = []
    for line in lines:
        if line.startswith("   ") and found:
            found[-1][1].append(line.strip())
        elif match := ENTRY.match(line):
            found.append((match.group(1), [match.group(2)] if match.group(2) else []))
    return [(name, " ".join(text)) for name, text in found]


def section(program, name):
    lines = run(program, "help", name).splitlines()
    usage = lines[0].removeprefix("Usage: ")
    out = [f'.SS "{roff(usage)}"']
    heading, block = None, []

    def close_block():
        shown = [(entry, text) for entry, text in entries(block) if not GLOBAL.match(entry)]
        # A heading whose entries are all global ones ("Options:" of `recover`) goes too.
        if shown and heading:
            out.extend([".PP", f"\\fI{roff(heading)}\\fR"])
        for entry, text in shown:
            out.extend([".TP", f"\\fB{roff(entry)}\\fR", roff(text)])
        block.clear()

    for line in lines[1:]:
        if line.startswith("  "):
            block.append(line)
            continue
        close_block()
        heading = None
        if line.endswith(":"):
            heading = line
        elif line.strip():
            out.extend([".PP", roff(line)])
    close_block()
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    program, output = sys.argv[1:]
    page = ["[COMMANDS]"]
    for name in commands(program):
        page.extend(section(program, name))
    with open(output, "w", encoding="utf-8") as file:
        file.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()

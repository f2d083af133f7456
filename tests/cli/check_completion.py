#!/usr/bin/env python3
"""Checks the bash completion of moxafen-cli against the program's own help, so that neither
drifts from the other: the commands, the global options, every command's options (and which of
them take a value) and arrange's choice words, each completed as bash would complete them.

    check_completion.py PROGRAM COMPLETION_FILE
"""

import re
import shlex
import subprocess
import sys

# "  --levels <LEVELS>      folder levels ..." or "  -h, --help     print ...": the entry's name.
ENTRY = re.compile(r"^  (-\S.*?)(?:\s{2,}|$)")
COMMAND = re.compile(r"^  (\S+)\s{2,}")
# "年份 (year)" in a list of choice words.
CHOICE = re.compile(r"(\S+) \(([^)]+)\)")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def help_text(program, *arguments):
    done = subprocess.run([program, *arguments], capture_output=True, text=True, encoding="utf-8")
    if done.returncode != 0:
        sys.exit(f"{program} {' '.join(arguments)} failed: {done.stderr}")
    return done.stdout


def blocks(text):
    """{heading: [lines of the indented block below it]}, a deeper line joined to the one above."""
    found, heading = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" "):
            heading = line
            found[heading] = []
        elif heading and line.startswith("   ") and found[heading]:
            found[heading][-1] += " " + line.strip()
        elif heading and line.strip():
            found[heading].append(line)
    return found


def options(text):
    """{option: takes a value} for every option of a help text's Options block."""
    result = {}
    for heading, lines in blocks(text).items():
        if not heading.startswith("Options"):
            continue
        for line in lines:
            match = ENTRY.match(line)
            if not match:
                continue
            entry = match.group(1)
            for name in entry.split("<")[0].split(","):
                result[name.strip()] = "<" in entry
    return result


def described(text, option):
    """The text of one option in a help text."""
    for lines in blocks(text).values():
        for line in lines:
            if line.strip().startswith(option + " "):
                return re.split(r"\s{2,}", line.strip(), maxsplit=1)[1]
    sys.exit(f"{option} not in the help")


class Completion:
    def __init__(self, script):
        self.script = script
        registered = self.bash(f"source {shlex.quote(script)}; complete -p moxafen-cli")
        match = re.search(r"-F (\S+) moxafen-cli", registered)
        if not match:
            sys.exit(f"{script} registers no function for moxafen-cli: {registered!r}")
        self.function = match.group(1)

    @staticmethod
    def bash(code):
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", code], capture_output=True, text=True,
                              encoding="utf-8")
        if done.returncode != 0:
            sys.exit(f"bash failed: {done.stderr}")
        return done.stdout

    def __call__(self, *words):
        """What completing the last word of `moxafen-cli WORDS...` offers, as the shell reads it."""
        words = ("moxafen-cli", *words)
        line = " ".join(words)
        code = (f"source {shlex.quote(self.script)}\n"
                f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})\n"
                f"COMP_CWORD={len(words) - 1}\n"
                f"COMP_LINE={shlex.quote(line)}\n"
                f"COMP_POINT={len(line)}\n"
                f"COMPREPLY=()\n"
                f"{self.function} moxafen-cli {shlex.quote(words[-1])} {shlex.quote(words[-2])}\n"
                "printf '%s\\0' \"${COMPREPLY[@]}\"\n")
        offered = [w for w in self.bash(code).split("\0") if w]
        return [shlex.split(w)[0] if w.strip() else w for w in offered]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    program, script = sys.argv[1:]
    complete = Completion(script)

    program_help = help_text(program, "--help")
    commands = [COMMAND.match(line).group(1) for line in blocks(program_help)["Commands:"]]
    check(complete("ar") == ["arrange"], f"moxafen-cli ar: {complete('ar')}")
    check(sorted(complete("")) == sorted(commands), f"commands: {complete('')} against {commands}")
    global_options = options(program_help)
    check(sorted(complete("-")) == sorted(global_options),
          f"global options: {complete('-')} against {sorted(global_options)}")
    check(sorted(complete("help", "")) == sorted(c for c in commands if c != "help"),
          f"moxafen-cli help: {complete('help', '')}")

    for command in commands:
        if command == "help":
            continue
        command_help = help_text(program, command, "--help")
        wanted = options(command_help)
        offered = complete(command, "-")
        check(sorted(offered) == sorted(wanted),
              f"{command}: completion offers {sorted(offered)}, --help lists {sorted(wanted)}")
        for option, takes_value in wanted.items():
            after = set(complete(command, option, "-")) & set(wanted)
            if takes_value:
                check(not after, f"{command} {option} takes a value, yet options are offered after it")
            else:
                check(after, f"{command} {option} is a flag, yet no option is offered after it")

    arrange_help = help_text(program, "arrange", "--help")
    for option in ("--levels", "--tags", "--time"):
        words = set()
        for word, alias in CHOICE.findall(described(arrange_help, option).split(": ", 1)[1]):
            # "自定义=TEXT (custom=TEXT)": the word up to its "=", the text is the user's.
            words.update({re.sub("=.*", "=", word), re.sub("=.*", "=", alias)})
        offered = set(complete("arrange", option, ""))
        check(offered == words, f"arrange {option}: completion offers {sorted(offered)}, --help lists {sorted(words)}")
    separators = {word.strip("()") for word in described(arrange_help, "--separator").split(": ", 1)[1].split()}
    offered = set(complete("arrange", "--separator", ""))
    check(offered == separators,
          f"arrange --separator: completion offers {sorted(offered)}, --help lists {sorted(separators)}")

    # A list goes on after its last comma; bash splits "--time=..." at the "=".
    check(complete("arrange", "--levels", "年份,月") == ["年份,月份"], "arrange --levels 年份,月")
    check(complete("arrange", "--tags", "year,lo") == ["year,location"], "arrange --tags year,lo")
    check(complete("arrange", "--time", "=", "ea") == ["earliest"], "arrange --time=ea")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failed" if failures else "completion agrees with the help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the worked examples of the manuals and compares their output with what the manual shows.

    manual_examples_test.py KEYSLATE_FORMAT MANUAL.md...

In a fenced block, a line beginning with "$ keyslate-format " is a command; the lines after it, up
to the next command or the end of the block, are its output. The command runs through the shell
with the built keyslate-format in place of the installed one, so a manual whose keys the program
no longer gives fails here.
"""
import re
import subprocess
import sys

PROMPT = "$ keyslate-format "


def examples(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for block in re.findall(r"^```[^\n]*\n(.*?)^```", text, flags=re.S | re.M):
        command, output = None, []
        for line in block.splitlines():
            if line.startswith(PROMPT):
                if command is not None:
                    yield command, output
                command, output = line[len(PROMPT):], []
            elif command is not None:
                output.append(line)
        if command is not None:
            yield command, output


def main():
    tool, manuals = sys.argv[1], sys.argv[2:]
    failures = checked = 0
    for manual in manuals:
        found = 0
        for args, expected in examples(manual):
            found += 1
            run = subprocess.run("'%s' %s" % (tool, args), shell=True, capture_output=True, text=True,
                                 env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
            got = run.stdout.splitlines()
            if got != expected:
                failures += 1
                print("FAIL %s: keyslate-format %s\n  manual: %r\n  program: %r %s"
                      % (manual, args, expected, got, run.stderr.strip()))
        if found < 10:
            failures += 1
            print("FAIL %s: only %d examples found; the manual lost its worked examples" % (manual, found))
        checked += found
    print("%d passed, %d failed" % (checked - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

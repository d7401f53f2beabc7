#!/usr/bin/env python3
"""Converts every corpus file with the Linux and the Windows converter tool and
requires the same outcome from both: byte-identical icons for every success, and
the same message for every failure. Where a failure's detail is the system's own
error text (" (os error N)"), which differs between the systems, only the failed
step must agree: that is how a name ending in a full stop fails on Windows, which
drops the stop and finds no such file.

usage: compare_corpus.py LINUX_TOOL WINDOWS_TOOL [CORPUS_DIR]
The Windows tool runs under wine.
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_CORPUS = os.path.join(HERE, "..", "data", "corpus")


def corpus_files(corpus):
    files = []
    for folder in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, folder)
        if not os.path.isdir(path):
            continue  # the corpus's own notes and tables
        for name in sorted(os.listdir(path)):
            if os.path.isfile(os.path.join(path, name)):
                files.append(folder + "/" + name)
    return files


def run(command, cwd, count):
    # One run for the whole corpus: starting wine once per file would take minutes.
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=1800)
    lines = done.stdout.decode("utf-8").splitlines()
    if len(lines) != count:
        sys.exit("%s answered %d lines for %d files (status %d)\n%s"
                 % (command[0], len(lines), count, done.returncode, done.stderr.decode("utf-8", "replace")[-2000:]))
    return [json.loads(line) for line in lines]


def is_os_error(message):
    return re.search(r" \(os error -?[0-9]+\)$", message) is not None


def failed_step(message):
    # "변환 실패: <step>: <error's own text>"
    parts = message.split(": ", 2)
    return ": ".join(parts[:2])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    linux_tool, windows_tool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    corpus = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else DEFAULT_CORPUS)
    files = corpus_files(corpus)
    wine = os.environ.get("WINE", "wine")

    with tempfile.TemporaryDirectory(prefix="vellumet-corpus-") as work:
        answers = {}
        for side, command in (("linux", [linux_tool]), ("windows", [wine, windows_tool])):
            tree = os.path.join(work, side)
            shutil.copytree(corpus, tree)
            # Relative names: each tool answers them with the separators it was given.
            answers[side] = run(command + ["--json", "--"] + files, tree, len(files))

        problems = []
        same_icons = same_failures = 0
        for name, lin, win in zip(files, answers["linux"], answers["windows"]):
            if lin["success"] != win["success"]:
                problems.append("%s: linux %s, windows %s" % (name, lin["message"], win["message"]))
            elif lin["success"]:
                # The Windows tool prints its paths with the system's separator.
                win["output_path"] = win["output_path"].replace("\\", "/")
                if lin["output_path"] != win["output_path"]:
                    problems.append("%s: written as %s on linux, %s on windows"
                                    % (name, lin["output_path"], win["output_path"]))
                elif not filecmp.cmp(os.path.join(work, "linux", lin["output_path"]),
                                     os.path.join(work, "windows", win["output_path"]), shallow=False):
                    problems.append("%s: the icons differ" % name)
                else:
                    same_icons += 1
            elif not (is_os_error(lin["message"]) or is_os_error(win["message"])):
                if lin["message"] != win["message"]:
                    problems.append("%s: linux '%s', windows '%s'" % (name, lin["message"], win["message"]))
                else:
                    same_failures += 1
            elif failed_step(lin["message"]) != failed_step(win["message"]):
                problems.append("%s: linux failed at '%s', windows at '%s'"
                                % (name, failed_step(lin["message"]), failed_step(win["message"])))
            else:
                same_failures += 1

    print("%d files: %d identical icons, %d failures alike, %d differences"
          % (len(files), same_icons, same_failures, len(problems)))
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

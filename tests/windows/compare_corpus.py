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


# Windows limits a command line to 32767 characters; far fewer names than that go
# into one run, and each run starts wine once (one start per file would take minutes).
MAX_NAMES_CHARS = 24000


def batches(files):
    batch, size = [], 0
    for name in files:
        if batch and size + len(name) + 3 > MAX_NAMES_CHARS:
            yield batch
            batch, size = [], 0
        batch.append(name)
        size += len(name) + 3
    if batch:
        yield batch


def run(command, cwd, files):
    answers = []
    for batch in batches(files):
        done = subprocess.run(command + ["--json", "--"] + batch, cwd=cwd, capture_output=True, timeout=1800)
        lines = done.stdout.decode("utf-8").splitlines()
        if len(lines) != len(batch):
            sys.exit("%s answered %d lines for %d files (status %d)\n%s"
                     % (command[0], len(lines), len(batch), done.returncode,
                        done.stderr.decode("utf-8", "replace")[-2000:]))
        answers += [json.loads(line) for line in lines]
    return answers


def is_os_error(message):
    return re.search(r" \(os error -?[0-9]+\)$", message) is not None


def failed_step(message):
    # "변환 실패: <step>: <error's own text>"
    parts = message.split(": ", 2)
    return ": ".join(parts[:2])


def compare(linux_tool, windows_tool, source, files, wine="wine"):
    """Converts FILES (names relative to SOURCE) with both tools, each in its own copy
    of SOURCE, and returns (identical icons, failures alike, differences)."""
    with tempfile.TemporaryDirectory(prefix="vellumet-compare-") as work:
        answers = {}
        for side, command in (("linux", [linux_tool]), ("windows", [wine, windows_tool])):
            tree = os.path.join(work, side)
            shutil.copytree(source, tree)
            # Relative names: each tool answers them with the separators it was given.
            answers[side] = run(command, tree, files)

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
    return same_icons, same_failures, problems


def print_outcome(count, same_icons, same_failures, problems):
    print("%d files: %d identical icons, %d failures alike, %d differences"
          % (count, same_icons, same_failures, len(problems)))
    for p in problems:
        print("  " + p)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    linux_tool, windows_tool = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    corpus = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else DEFAULT_CORPUS)
    files = corpus_files(corpus)
    same_icons, same_failures, problems = compare(linux_tool, windows_tool, corpus, files,
                                                  os.environ.get("WINE", "wine"))
    print_outcome(len(files), same_icons, same_failures, problems)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

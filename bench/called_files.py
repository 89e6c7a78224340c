#!/usr/bin/env python3
"""What a change to a file that many others reference costs, for each daemon given, in one run.

  called_files.py SCRATCH DAEMON [DAEMON ...] [--repeat N]

On generated Python trees, each daemon indexed cold first:
  session_log   500 and 5,000 files that call symbols(1) and query(2), names the month's history
                log holds as keys: the median of session_log after the first call.
  called        one file defining 20 helpers, called from 2,000 files: indexFile of it unchanged,
                with its lines moved, and with one name added.
  retarget      5,000 references to one name: indexFile of a second file defining it (the
                references become unresolved), then removeFile of that file (they move back);
                alone, and beside 20,000 files that call one another (--filler).
Each case is set beside references of the same run and daemon: indexFile of a file nobody calls,
and reading and hashing every calling file (sha256), so the ratios hold on a loaded machine.
Prints one JSON line per daemon.
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drive_daemon import Daemon, generate_tree  # noqa: E402

HELPERS = 20


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as handle:
        handle.write(text)


def caller_path(index):
    return f"pkg{index // 100}/caller{index}.py"


def session_tree(root, files):
    for index in range(files):
        write(root, caller_path(index), f"def use{index}(x):\n    a = symbols(1)\n    return query(2) + a\n")
    write(root, "lone.py", "def lone(x):\n    return x\n")


def helpers_text(moved=0, extra=None):
    lines = ["# moved"] * moved
    for k in range(HELPERS):
        lines += [f"def helper{k}(x):", "    return x", ""]
    if extra:
        lines += [f"def {extra}(x):", "    return x", ""]
    return "\n".join(lines) + "\n"


def called_tree(root, files):
    write(root, "lib/helpers.py", helpers_text())
    for index in range(files):
        calls = "\n".join(f"    x = helper{(index + k) % HELPERS}(x)" for k in range(3))
        write(root, caller_path(index), f"def use{index}(x):\n{calls}\n    return x\n")
    write(root, "lone.py", "def lone(x):\n    return x\n")


def retarget_tree(root, references, filler):
    generate_tree(os.path.join(root, "filler"), filler)
    for index in range(references // 2):
        write(root, caller_path(index),
              f"def first{index}(x):\n    return target(x)\n\ndef second{index}(x):\n    return target(x)\n")
    write(root, "lib/target.py", "def target(x):\n    return x\n")
    write(root, "lone.py", "def lone(x):\n    return x\n")


def started(daemon_path, root):
    daemon = Daemon(daemon_path, root)
    daemon.wait_ready()
    daemon.request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                  "clientInfo": {"name": "vesk-bench", "version": "1"}})
    daemon.notify("notifications/initialized")
    return daemon


def timed(action):
    begun = time.monotonic()
    action()
    return time.monotonic() - begun


def median_ms(times):
    return round(statistics.median(times) * 1000, 2)


def lone_index_file(daemon, repeat):
    return median_ms([timed(lambda: daemon.request("indexFile", {"path": "lone.py"})) for _ in range(repeat)])


def hash_callers(root, files, repeat):
    def read_all():
        for index in range(files):
            with open(os.path.join(root, caller_path(index)), "rb") as handle:
                hashlib.sha256(handle.read()).hexdigest()
    return median_ms([timed(read_all) for _ in range(repeat)])


def fresh(scratch, name):
    root = os.path.join(scratch, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root


def session_case(daemon_path, scratch, files, repeat):
    root = fresh(scratch, f"session{files}")
    session_tree(root, files)
    daemon = started(daemon_path, root)
    calls = []
    for attempt in range(repeat + 1):
        arguments = {"request": f"bench request {attempt}", "outcome": "done", "files": ["lone.py"]}
        calls.append(timed(lambda: daemon.request("tools/call", {"name": "session_log", "arguments": arguments})))
    figures = {"files": files, "first_ms": round(calls[0] * 1000, 2), "after_first_ms": median_ms(calls[1:]),
               "lone_index_file_ms": lone_index_file(daemon, repeat),
               "hash_callers_ms": hash_callers(root, files, repeat)}
    daemon.close()
    return figures


def called_case(daemon_path, scratch, files, repeat):
    root = fresh(scratch, "called")
    called_tree(root, files)
    daemon = started(daemon_path, root)
    index = lambda: daemon.request("indexFile", {"path": "lib/helpers.py"})  # noqa: E731
    unchanged = [timed(index) for _ in range(repeat)]
    moved = []
    for attempt in range(repeat):
        write(root, "lib/helpers.py", helpers_text(moved=1 + attempt % 2))
        moved.append(timed(index))
    renamed = []
    for attempt in range(repeat):
        write(root, "lib/helpers.py", helpers_text(extra=f"added{attempt}"))
        renamed.append(timed(index))
    figures = {"callers": files, "unchanged_ms": median_ms(unchanged), "lines_moved_ms": median_ms(moved),
               "name_added_ms": median_ms(renamed), "lone_index_file_ms": lone_index_file(daemon, repeat),
               "hash_callers_ms": hash_callers(root, files, repeat)}
    daemon.close()
    return figures


def retarget_case(daemon_path, scratch, references, filler, repeat):
    root = fresh(scratch, f"retarget{filler}")
    retarget_tree(root, references, filler)
    daemon = started(daemon_path, root)
    ambiguous, removed = [], []
    for _ in range(repeat):
        write(root, "lib/second.py", "def target(x):\n    return x\n")
        ambiguous.append(timed(lambda: daemon.request("indexFile", {"path": "lib/second.py"})))
        removed.append(timed(lambda: daemon.request("removeFile", {"path": "lib/second.py"})))
    figures = {"references": references, "filler_files": filler, "index_file_ms": median_ms(ambiguous), "remove_file_ms": median_ms(removed),
               "lone_index_file_ms": lone_index_file(daemon, repeat)}
    daemon.close()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scratch")
    parser.add_argument("daemons", nargs="+")
    parser.add_argument("--repeat", type=int, default=6)
    parser.add_argument("--filler", type=int, default=20000)
    parser.add_argument("--only", choices=("session_log", "called", "retarget"))
    args = parser.parse_args()
    for daemon_path in args.daemons:
        cases = {
            "session_log": lambda: [session_case(daemon_path, args.scratch, files, args.repeat) for files in (500, 5000)],
            "called": lambda: called_case(daemon_path, args.scratch, 2000, args.repeat),
            "retarget": lambda: [retarget_case(daemon_path, args.scratch, 5000, filler, args.repeat)
                                 for filler in (0, args.filler)],
        }
        figures = {"daemon": daemon_path}
        for name, case in cases.items():
            if args.only in (None, name):
                figures[name] = case()
        print(json.dumps(figures), flush=True)


if __name__ == "__main__":
    main()

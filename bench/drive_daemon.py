#!/usr/bin/env python3
"""Drives vesk-daemon over stdio for the big-workspace benchmark and prints one JSON line.

  drive_daemon.py index DAEMON ROOT [--time-file F]
      Starts the daemon on ROOT (under /usr/bin/time -v when --time-file is given), waits for the
      log line "TF-IDF index built", closes standard input and waits for the exit. Prints the
      seconds until that line and until the end of the indexing pass (the rest is building the
      search index), the pass's counts and the peak resident memory.

  drive_daemon.py calls DAEMON ROOT [--repeat N]
      Starts the daemon on an already indexed ROOT, waits for the index, then sends a fixed set
      of tools/call requests, each N times, and prints the median reply time of each.
"""

import argparse
import json
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

READY_LINE = "TF-IDF index built"
PASS_LINE = "Initial indexing complete"
STARTUP_TIMEOUT = 900

PIPELINE_TASKS = [
    "fix the borrow checker error message for closures capturing a moved value",
    "add a timeout to the http client request and retry on connection reset",
]
CONTEXT_QUERIES = ["parse", "HashMap", "ServeHTTP"]


class Daemon:
    """One daemon process; stderr is drained by a thread so the pipe never fills."""

    def __init__(self, daemon, root, time_file=None):
        command = [daemon]
        if time_file:
            command = ["/usr/bin/time", "-v", "-o", time_file] + command
        env = dict(os.environ, VESK_WORKSPACE_ROOT=root)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, cwd=root)
        self.log = []
        self.ready_at = None
        self.pass_done_at = None
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._drain_stderr, daemon=True)
        self.reader.start()
        self.next_id = 1

    def _drain_stderr(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.log.append(line)
            if PASS_LINE in line and self.pass_done_at is None:
                self.pass_done_at = time.monotonic()
            if READY_LINE in line and self.ready_at is None:
                self.ready_at = time.monotonic()
                self.ready.set()
        self.ready.set()

    def wait_ready(self):
        if not self.ready.wait(STARTUP_TIMEOUT) or self.ready_at is None:
            tail = "\n".join(self.log[-20:])
            raise SystemExit(f"daemon never logged '{READY_LINE}' (exit {self.proc.poll()}):\n{tail}")
        return self.ready_at - self.started

    def request(self, method, params=None):
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.next_id += 1
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        if not reply:
            raise SystemExit(f"daemon closed stdout during {method}")
        answer = json.loads(reply)
        if "error" in answer:
            raise SystemExit(f"{method} failed: {answer['error']}")
        return answer["result"]

    def notify(self, method):
        self.proc.stdin.write((json.dumps({"jsonrpc": "2.0", "method": method}) + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        code = self.proc.wait()
        self.reader.join()
        return code


def pass_counts(log):
    for line in log:
        found = re.search(r"Initial indexing complete: indexed (\d+)/(\d+) files, (\d+) symbols", line)
        if found:
            return {"indexed": int(found[1]), "scanned": int(found[2]), "symbols": int(found[3])}
    return {}


def time_figures(time_file):
    """Peak resident memory and whole-process wall time from /usr/bin/time -v."""
    figures = {}
    with open(time_file) as handle:
        for line in handle:
            name, _, value = line.strip().rpartition(": ")
            if name == "Maximum resident set size (kbytes)":
                figures["peak_kib"] = int(value)
            elif name.startswith("Elapsed (wall clock) time"):
                seconds = 0.0
                for part in value.split(":"):
                    seconds = seconds * 60 + float(part)
                figures["process_seconds"] = seconds
    return figures


def indexed_bytes(root):
    """Bytes of the files the index holds, the volume the cold pass read and parsed."""
    db = sqlite3.connect(f"file:{os.path.join(root, '.vesk', 'index.db')}?mode=ro", uri=True)
    try:
        paths = [row[0] for row in db.execute("SELECT path FROM files")]
    finally:
        db.close()
    total = 0
    for path in paths:
        try:
            total += os.stat(os.path.join(root, path)).st_size
        except OSError:
            pass
    return len(paths), total


def run_index(args):
    daemon = Daemon(args.daemon, args.root, args.time_file)
    seconds = daemon.wait_ready()
    code = daemon.close()
    stored_files, stored_bytes = indexed_bytes(args.root)
    pass_seconds = daemon.pass_done_at - daemon.started if daemon.pass_done_at else None
    result = {"seconds": seconds, "pass_seconds": pass_seconds, "exit": code, "stored_files": stored_files, "stored_bytes": stored_bytes,
              **pass_counts(daemon.log)}
    if args.time_file:
        result.update(time_figures(args.time_file))
    print(json.dumps(result))


def most_referenced_symbol(root):
    """The symbol with the most incoming edges: the widest impact graph the corpus offers."""
    db = sqlite3.connect(f"file:{os.path.join(root, '.vesk', 'index.db')}?mode=ro", uri=True)
    try:
        row = db.execute(
            "SELECT n.id, n.name, COUNT(*) AS refs FROM edges e JOIN nodes n ON n.id = e.to_id "
            "GROUP BY e.to_id ORDER BY refs DESC LIMIT 1").fetchone()
    finally:
        db.close()
    if row is None:
        raise SystemExit("the index holds no edges, so get_impact_graph has nothing to walk")
    return row


def timed_call(daemon, name, arguments, repeat):
    times = []
    size = 0
    for _ in range(repeat):
        started = time.monotonic()
        result = daemon.request("tools/call", {"name": name, "arguments": arguments})
        times.append(time.monotonic() - started)
        if result.get("isError"):
            raise SystemExit(f"{name} {arguments} answered an error: {result}")
        size = len(json.dumps(result))
    return {"tool": name, "arguments": arguments, "median_s": statistics.median(times),
            "min_s": min(times), "max_s": max(times), "reply_bytes": size}


def run_calls(args):
    symbol_id, symbol_name, refs = most_referenced_symbol(args.root)
    daemon = Daemon(args.daemon, args.root)
    daemon.wait_ready()
    daemon.request("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                                  "clientInfo": {"name": "vesk-bench", "version": "1"}})
    daemon.notify("notifications/initialized")
    calls = [("run_pipeline", {"task": task}) for task in PIPELINE_TASKS]
    calls += [("get_context", {"query": query}) for query in CONTEXT_QUERIES]
    calls += [("get_impact_graph", {"symbol_id": symbol_id, "symbol_name": symbol_name, "max_depth": depth})
              for depth in (1, 3)]
    results = [timed_call(daemon, name, arguments, args.repeat) for name, arguments in calls]
    daemon.close()
    print(json.dumps({"impact_symbol": {"id": symbol_id, "name": symbol_name, "incoming_edges": refs},
                      "calls": results}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    index = sub.add_parser("index")
    index.add_argument("daemon")
    index.add_argument("root")
    index.add_argument("--time-file")
    calls = sub.add_parser("calls")
    calls.add_argument("daemon")
    calls.add_argument("root")
    calls.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    # The daemon runs inside the tree, so a relative root would name a folder below itself.
    args.root = os.path.abspath(args.root)
    if getattr(args, "time_file", None):
        args.time_file = os.path.abspath(args.time_file)
    if args.mode == "index":
        run_index(args)
    else:
        run_calls(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())

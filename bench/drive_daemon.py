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

  drive_daemon.py incremental DAEMON SCRATCH [--small N] [--large N] [--repeat N]
      Generates two Python trees of N files each (every function calls functions of other files),
      indexes each cold, then times indexFile of one unchanged and one edited file in each, N
      times, and prints the medians. Then the cold pass of the large tree alone, and again while
      a client sends reads with an indexFile every 10th request, and prints both pass times.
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


FUNCTIONS_PER_FILE = 8
REQUEST_PACE = 0.02  # seconds between two requests of the client during a pass
CALLS_PER_FUNCTION = 2


def module_path(index):
    return f"pkg{index // 100}/mod{index}.py"


def module_text(index, files, rng, edit=0):
    """A module whose functions call functions of other modules, a builtin and a shared name."""
    lines = [f"# edit {edit}"] * (1 if edit else 0)
    for k in range(FUNCTIONS_PER_FILE):
        lines.append(f"def f{index}_{k}(x):")
        for _ in range(CALLS_PER_FUNCTION):
            other = rng.randrange(files)
            lines.append(f"    x = f{other}_{rng.randrange(FUNCTIONS_PER_FILE)}(x)")
        lines.append("    return len(str(helper(x)))")
        lines.append("")
    if index % 500 == 0:
        lines += ["def helper(x):", "    return x", ""]
    return "\n".join(lines) + "\n"


def generate_tree(root, files):
    import random
    rng = random.Random(files)
    for index in range(files):
        path = os.path.join(root, module_path(index))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as handle:
            handle.write(module_text(index, files, rng))


def time_index_file(daemon, root, files, repeat):
    """Medians of indexFile on a file left as it is and on one edited before each call."""
    import random
    unchanged, edited = module_path(files // 2), module_path(files // 2 + 1)
    original = open(os.path.join(root, edited)).read()
    figures = {}
    for label, path in (("unchanged", unchanged), ("edited", edited)):
        times = []
        for attempt in range(repeat):
            if label == "edited":
                with open(os.path.join(root, path), "w") as handle:
                    handle.write(module_text(files // 2 + 1, files, random.Random(attempt), attempt + 1))
            started = time.monotonic()
            daemon.request("indexFile", {"path": path})
            times.append(time.monotonic() - started)
        figures[label] = statistics.median(times)
    with open(os.path.join(root, edited), "w") as handle:
        handle.write(original)
    return figures


def timed_pass(daemon_path, root, files, requests):
    """Seconds of a cold pass, alone ("none"), while a client sends reads ("reads"), or reads with
    an indexFile every 10th request ("mixed"), one request every REQUEST_PACE seconds at most. A
    read looks one symbol up by name."""
    subprocess.run(["rm", "-rf", os.path.join(root, ".vesk")], check=True)
    daemon = Daemon(daemon_path, root)
    sent = 0
    while requests != "none" and daemon.pass_done_at is None and daemon.proc.poll() is None:
        # A client at a steady pace, so that a faster reply does not mean more requests.
        time.sleep(max(0.0, daemon.started + sent * REQUEST_PACE - time.monotonic()))
        if requests == "mixed" and sent % 10 == 9:
            daemon.request("indexFile", {"path": module_path(sent % files)})
        else:
            daemon.request("tools/call", {"name": "get_symbol", "arguments": {"name": f"f{sent % files}_1"}})
        sent += 1
    daemon.wait_ready()
    daemon.close()
    return {"pass_seconds": daemon.pass_done_at - daemon.started, "requests": sent}


def run_incremental(args):
    result = {}
    for label, files in (("small", args.small), ("large", args.large)):
        root = os.path.join(args.scratch, f"generated-{files}")
        subprocess.run(["rm", "-rf", root], check=True)
        generate_tree(root, files)
        daemon = Daemon(args.daemon, root)
        daemon.wait_ready()
        result[label] = {"files": files, **time_index_file(daemon, root, files, args.repeat)}
        daemon.close()
    large_root = os.path.join(args.scratch, f"generated-{args.large}")
    for requests in ("none", "reads", "mixed"):
        result[f"pass_{requests}"] = timed_pass(args.daemon, large_root, args.large, requests)
    print(json.dumps(result))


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
    incremental = sub.add_parser("incremental")
    incremental.add_argument("daemon")
    incremental.add_argument("scratch")
    incremental.add_argument("--small", type=int, default=2000)
    incremental.add_argument("--large", type=int, default=20000)
    incremental.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    # The daemon runs inside the tree, so a relative root would name a folder below itself.
    if hasattr(args, "root"):
        args.root = os.path.abspath(args.root)
    if getattr(args, "time_file", None):
        args.time_file = os.path.abspath(args.time_file)
    if args.mode == "incremental":
        run_incremental(args)
    elif args.mode == "index":
        run_index(args)
    else:
        run_calls(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Big-workspace benchmark of the built daemon: cold and warm index of real corpora beside
# `ctags -R` and `sha256sum`, then a fixed set of tool calls. The main figures are ratios
# (ours / reference), so they carry over between machines; absolute times stand beside them.
#
# Usage: big_workspace.sh DAEMON [SCRATCH_DIR]
#   Corpora: the Go standard library (golang-src), Go + Rust sources (golang-src, rust-src) and
#   Python's standard library. They are copied (links dereferenced) under SCRATCH_DIR so the
#   daemon can write its .vesk folder there (kept when given, removed at the end when made here).
#   For the Go standard library and Go + Rust: cold index, warm pass and peak memory beside
#   `ctags -R` and `sha256sum`, as ratios from the same run; then, on each, the median time of
#   each tool call.
#   VESK_BENCH_REPEAT sets the repetitions per call; VESK_BENCH_GO_SRC, VESK_BENCH_RUST_SRC and
#   VESK_BENCH_PY_SRC point at other source trees (a quick trial on small folders).
#   Last, bench/incremental.sh on generated trees: indexFile at 2,000 and 20,000 files, and a
#   cold pass beside the same pass under a request mix.
#   VESK_BENCH_BASELINE=path indexes each corpus with that daemon too, in the same run, so a
#   change can be judged before and after under the same load.
set -euo pipefail

daemon="$(realpath "$1")"
baseline="${VESK_BENCH_BASELINE:+$(realpath "$VESK_BENCH_BASELINE")}"
if [[ -n "${2:-}" ]]; then
    scratch="$2"
else
    # A folder of our own making holds over a gigabyte of copies: it goes when we do.
    scratch="$(mktemp -d /tmp/vesk-bench.XXXXXX)"
    trap 'rm -rf "$scratch"' EXIT
fi
repeat="${VESK_BENCH_REPEAT:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
driver="$here/drive_daemon.py"

go_src="${VESK_BENCH_GO_SRC:-/usr/share/go-1.19/src}"
rust_src="${VESK_BENCH_RUST_SRC:-/usr/lib/rustlib/src/rust}"
py_src="${VESK_BENCH_PY_SRC:-/usr/lib/python3.11}"

log() { printf '%s\n' "$*" >&2; }

# Copies a tree afresh so every run starts from the packaged sources with no .vesk folder.
copy_tree() {
    local from="$1" to="$2"
    rm -rf "$to"
    mkdir -p "$(dirname "$to")"
    cp -rL "$from" "$to"
}

# Seconds of wall time for one command, its output discarded.
seconds_of() {
    local started ended
    started=$(date +%s%N)
    "$@" >/dev/null 2>&1
    ended=$(date +%s%N)
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

ctags_seconds() {
    local tree="$1"
    (cd "$tree" && seconds_of ctags -R -f "$scratch/tags.$(basename "$tree")" --exclude=.vesk .)
}

sha256_seconds() {
    local tree="$1"
    (cd "$tree" && seconds_of bash -c "find . -path ./.vesk -prune -o -type f -print0 | xargs -0 sha256sum")
}

json_field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

tree_files() { find "$1" -path "$1/.vesk" -prune -o -type f -print | wc -l; }
tree_mib() { du -sbL --exclude=.vesk "$1" | awk '{printf "%.1f", $1 / 1048576}'; }

cold_index() {
    local tree="$1" binary="${2:-$daemon}"
    rm -rf "$tree/.vesk"
    python3 "$driver" index "$binary" "$tree" --time-file "$scratch/time.cold.$(basename "$tree")"
}

# One row for the baseline daemon's cold index of the same tree, in the same run.
report_baseline() {
    local cold="$1" ctags_s="$2"
    python3 - "$cold" "$ctags_s" <<'EOF'
import json, sys
cold, ctags_s = json.loads(sys.argv[1]), float(sys.argv[2])
s = cold["seconds"]
print(f"  baseline     {s:8.2f} s  cold index, peak {cold['peak_kib'] / 1024:.0f} MiB  "
      f"RATIO baseline / ctags = {s / ctags_s:.2f}x")
EOF
}

warm_index() {
    local tree="$1"
    python3 "$driver" index "$daemon" "$tree" --time-file "$scratch/time.warm.$(basename "$tree")"
}

# One row: files/s and MB/s of a cold index beside ctags -R on the same tree.
report_cold() {
    local label="$1" tree="$2" cold="$3" ctags_s="$4"
    python3 - "$label" "$cold" "$ctags_s" "$(tree_files "$tree")" "$(tree_mib "$tree")" <<'EOF'
import json, sys
label, cold, ctags_s, tree_files, tree_mib = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
s = cold["seconds"]
mb = cold["stored_bytes"] / 1e6
print(f"{label}: tree {tree_files} files, {tree_mib} MiB; indexed {cold['stored_files']} files, {mb:.1f} MB, "
      f"{cold['symbols']} symbols")
print(f"  cold index   {s:8.2f} s  {cold['stored_files'] / s:8.1f} files/s  {mb / s:6.2f} MB/s  "
      f"peak {cold['peak_kib'] / 1024:.0f} MiB  (process {cold['process_seconds']:.2f} s)")
print(f"    of which   {cold['pass_seconds']:8.2f} s  indexing pass, {s - cold['pass_seconds']:.2f} s  search index")
print(f"  ctags -R     {ctags_s:8.2f} s  {cold['stored_files'] / ctags_s:8.1f} files/s  {mb / ctags_s:6.2f} MB/s")
print(f"  RATIO cold / ctags = {s / ctags_s:.2f}x")
EOF
}

report_warm() {
    local warm="$1" sha_s="$2"
    python3 - "$warm" "$sha_s" <<'EOF'
import json, sys
warm, sha_s = json.loads(sys.argv[1]), float(sys.argv[2])
s = warm["seconds"]
print(f"  warm pass    {s:8.2f} s  re-indexed {warm['indexed']}/{warm['scanned']} files  "
      f"peak {warm['peak_kib'] / 1024:.0f} MiB  (process {warm['process_seconds']:.2f} s)")
print(f"    of which   {warm['pass_seconds']:8.2f} s  walk + hash pass, {s - warm['pass_seconds']:.2f} s  search index")
print(f"  sha256sum    {sha_s:8.2f} s  (find -type f | xargs sha256sum, same tree)")
print(f"  RATIO warm / sha256sum = {s / sha_s:.2f}x  (target <= 1.5x); "
      f"walk + hash pass alone {warm['pass_seconds'] / sha_s:.2f}x")
EOF
}

report_calls() {
    python3 - "$1" "$repeat" "$2" <<'EOF'
import json, sys
calls, repeat, label = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
symbol = calls["impact_symbol"]
print(f"  tool calls on {label} (median of {repeat}; impact symbol {symbol['name']} #{symbol['id']}, "
      f"{symbol['incoming_edges']} incoming edges)")
for call in calls["calls"]:
    args = ", ".join(f"{k}={v!r}" for k, v in call["arguments"].items() if k != "symbol_name")
    print(f"    {call['tool']:<17} {call['median_s'] * 1000:9.1f} ms  (min {call['min_s'] * 1000:.1f}, "
          f"max {call['max_s'] * 1000:.1f}, reply {call['reply_bytes']} B)  {args}")
EOF
}

# Cold index (and the baseline's, when given), warm pass and the references for one tree.
measure_tree() {
    local label="$1" tree="$2" cold ctags_s warm sha_s base=""
    log "cold index: $tree"
    cold=$(cold_index "$tree")
    ctags_s=$(ctags_seconds "$tree")
    if [[ -n "$baseline" ]]; then
        log "baseline cold index: $tree"
        base=$(cold_index "$tree" "$baseline")
        log "cold index again, for the warm pass: $tree"
        cold_index "$tree" >/dev/null
    fi
    log "warm pass: $tree"
    sha_s=$(sha256_seconds "$tree")
    warm=$(warm_index "$tree")
    echo
    report_cold "$label" "$tree" "$cold" "$ctags_s"
    if [[ -n "$base" ]]; then report_baseline "$base" "$ctags_s"; fi
    report_warm "$warm" "$sha_s"
}

main() {
    log "scratch folder: $scratch"
    copy_tree "$go_src" "$scratch/gostd"
    copy_tree "$go_src" "$scratch/big/go"
    copy_tree "$rust_src" "$scratch/big/rust"
    copy_tree "$py_src" "$scratch/pystd"
    # A gigabyte of fresh copies is still being written back; the first timing would pay for it.
    sync

    # Other work on the machine slows the daemon and the references alike; the load tells how much.
    echo "vesK big-workspace benchmark ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), daemon $daemon)"
    local calls cold ctags_s
    measure_tree "Go standard library (golang-src)" "$scratch/gostd"
    log "tool calls: $scratch/gostd"
    calls=$(python3 "$driver" calls "$daemon" "$scratch/gostd" --repeat "$repeat")
    report_calls "$calls" "the Go standard library"
    measure_tree "Go + Rust sources (golang-src + rust-src)" "$scratch/big"
    log "tool calls: $scratch/big"
    calls=$(python3 "$driver" calls "$daemon" "$scratch/big" --repeat "$repeat")
    report_calls "$calls" "Go + Rust"

    log "cold index: $scratch/pystd"
    cold=$(cold_index "$scratch/pystd")
    ctags_s=$(ctags_seconds "$scratch/pystd")
    echo
    report_cold "Python standard library ($py_src)" "$scratch/pystd" "$cold" "$ctags_s"
    echo
    log "incremental indexing: generated trees"
    bash "$here/incremental.sh" "$daemon" "$scratch/incremental"
    echo
    echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
}

main

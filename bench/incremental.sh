#!/usr/bin/env bash
# Incremental-indexing benchmark of the built daemon on generated Python trees: what one indexFile
# costs in a tree of 2,000 files beside one of 20,000 (unchanged and edited file, medians), and how
# much a client that sends 50 requests a second, reads or reads with an indexFile every 10th, stretches a cold
# pass beside the same pass alone. The figures are ratios from the same run.
#
# Usage: incremental.sh DAEMON [SCRATCH_DIR]
#   VESK_BENCH_REPEAT sets the indexFile calls per case (default 7); VESK_BENCH_SMALL and
#   VESK_BENCH_LARGE the two tree sizes (default 2000 and 20000).
set -euo pipefail

daemon="$(realpath "$1")"
if [[ -n "${2:-}" ]]; then
    scratch="$2"
    mkdir -p "$scratch"
else
    scratch="$(mktemp -d /tmp/vesk-incremental.XXXXXX)"
    trap 'rm -rf "$scratch"' EXIT
fi
here="$(cd "$(dirname "$0")" && pwd)"

figures=$(python3 "$here/drive_daemon.py" incremental "$daemon" "$scratch" --repeat "${VESK_BENCH_REPEAT:-7}" \
    --small "${VESK_BENCH_SMALL:-2000}" --large "${VESK_BENCH_LARGE:-20000}")
python3 - "$figures" <<'PY'
import json, sys
f = json.loads(sys.argv[1])
small, large = f["small"], f["large"]
print(f"indexFile on generated Python trees (median of each case)")
for case in ("unchanged", "edited"):
    print(f"  {case:<9} file  {small['files']:6d} files {small[case] * 1000:8.1f} ms  "
          f"{large['files']:6d} files {large[case] * 1000:8.1f} ms  "
          f"RATIO {large['files']} / {small['files']} = {large[case] / small[case]:.2f}x  (target <= 2)")
alone, reads, mixed = f["pass_none"], f["pass_reads"], f["pass_mixed"]
print(f"  cold pass of {large['files']} files alone {alone['pass_seconds']:.2f} s; "
      f"with {reads['requests']} reads {reads['pass_seconds']:.2f} s  RATIO reads / alone = "
      f"{reads['pass_seconds'] / alone['pass_seconds']:.2f}x")
print(f"  with {mixed['requests']} requests, an indexFile every 10th, {mixed['pass_seconds']:.2f} s  "
      f"RATIO mixed / alone = {mixed['pass_seconds'] / alone['pass_seconds']:.2f}x  (target <= 2.5)")
PY

#!/usr/bin/env bash
# Runs inside the test harness session: every bench_* binary of the build, one after another.
# Output is also written to the given log so the harness scans it for secrets.
set -uo pipefail
BUILD=$1
LOG=$2
shift 2
rc=0
: >"$LOG"
for bin in "$BUILD"/bench_*; do
    [[ -f "$bin" && -x "$bin" ]] || continue
    if [[ $# -gt 0 && "$(basename "$bin")" != *"$1"* ]]; then
        continue
    fi
    echo "=== $(basename "$bin")" | tee -a "$LOG"
    "$bin" 2>&1 | tee -a "$LOG"
    status=${PIPESTATUS[0]}
    if [[ $status -ne 0 ]]; then
        echo "=== $(basename "$bin") failed ($status)" | tee -a "$LOG"
        rc=1
    fi
done
grep '^RESULT' "$LOG" || true
exit $rc

#!/usr/bin/env bash
# Builds, starts the test servers and runs every benchmark in bench/, each printing
# "RESULT name: ours=... peer=... ratio=..." lines measured against a peer tool in the same run.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec bash "$ROOT/scripts/test.sh" --bench "$@"

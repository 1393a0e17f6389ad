#!/usr/bin/env bash
# Configures (CMake + Ninja, RelWithDebInfo) and builds into build/ at the repo root.
# Extra arguments are passed to the CMake configure step.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"

# A build/ folder configured with another generator cannot be reused with Ninja.
if [[ -f "$BUILD/CMakeCache.txt" ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$BUILD/CMakeCache.txt"; then
    echo "build.sh: $BUILD was configured with another generator; remove it first (rm -rf build)" >&2
    exit 1
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD" --parallel 2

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

# ccache, where installed, lets work trees of the same project share their compiled objects.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" "$@"
cmake --build "$BUILD" --parallel 2

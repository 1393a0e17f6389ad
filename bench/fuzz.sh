#!/usr/bin/env bash
# Coverage-guided fuzzing of the audio analysis's readers with libFuzzer: builds the four
# targets of bench/fuzz/analysis_fuzzer.cpp with clang-14 under AddressSanitizer and
# UndefinedBehaviorSanitizer (outside the CMake build, which uses g++), then runs each on
# RUNS inputs (default 1000000), stopping at a process size above 2 GB or an input that takes
# longer than 10 s.
#   bash bench/fuzz.sh [RUNS]
# Crash inputs and the corpora are kept in build/fuzz/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${1:-1000000}
OUT="$ROOT/build/fuzz"
mkdir -p "$OUT"
CXX=clang++-14
command -v "$CXX" >/dev/null || { echo "fuzz.sh: $CXX is missing (scripts/deps.sh --test installs it)" >&2; exit 1; }

read -r -a QT <<<"$(pkg-config --cflags Qt6Core)"
FLAGS=(-std=c++20 -O1 -g -fPIC -fno-omit-frame-pointer "${QT[@]}" -I"$ROOT/src" -I"$ROOT/tests")
SAN=(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
SOURCES=(src/data/services/silence_segments.cpp src/data/services/peak_reducer.cpp
         src/data/services/wav_peak_reader.cpp src/data/models/audio_analysis.cpp
         src/utils/json_io.cpp src/utils/app_error.cpp tests/support/analysis_fuzz.cpp)

objects=()
for src in "${SOURCES[@]}"; do
    obj="$OUT/$(basename "${src%.cpp}").o"
    if [[ ! -f "$obj" || "$ROOT/$src" -nt "$obj" ]]; then
        echo "fuzz.sh: compiling $src"
        "$CXX" "${FLAGS[@]}" "${SAN[@]}" -fsanitize=fuzzer-no-link -c "$ROOT/$src" -o "$obj"
    fi
    objects+=("$obj")
done

names=(silencedetect_lines wav sentences_file wave_file)
status=0
for target in 1 2 3 4; do
    name=${names[$((target - 1))]}
    bin="$OUT/fuzz_$name"
    echo "fuzz.sh: building $name"
    "$CXX" "${FLAGS[@]}" "${SAN[@]}" -fsanitize=fuzzer -DZV_FUZZ_TARGET=$target \
        "$ROOT/bench/fuzz/analysis_fuzzer.cpp" "${objects[@]}" -lQt6Core -rdynamic -o "$bin"
    corpus="$OUT/corpus_$name"
    mkdir -p "$corpus"
    maxlen=4096
    [[ $name == wav ]] && maxlen=65536
    echo "fuzz.sh: running $name for $RUNS inputs"
    if (cd "$OUT" && "$bin" -runs="$RUNS" -max_len=$maxlen -rss_limit_mb=2048 -timeout=10 \
            -print_final_stats=1 "$corpus" 2>"$OUT/$name.log"); then
        echo "RESULT fuzz_libfuzzer_$name: runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$name.log" | grep -o '[0-9]*$') failures=0 peak_rss_mb=$(grep -m1 -o 'stat::peak_rss_mb: *[0-9]*' "$OUT/$name.log" | grep -o '[0-9]*$')"
    else
        echo "RESULT fuzz_libfuzzer_$name: failed (see $OUT/$name.log)"
        tail -n 30 "$OUT/$name.log"
        status=1
    fi
done
exit $status

#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan, in build-fuzz) and
# runs each for SECONDS (default 60), all at once, each in network and IPC
# namespaces of its own. Each starts from its checked-in seeds
# (fuzz/corpus/<target>) and grows a working corpus in build-fuzz/corpus;
# a crash leaves its input in build-fuzz/artifacts/<target>/ and fails the run.
#   scripts/fuzz.sh [SECONDS]        every target
#   FUZZ_TARGETS="console_fuzz" scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
secs=${1:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DE1_FUZZ=ON -DE1_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
targets=${FUZZ_TARGETS:-$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')}
# shellcheck disable=SC2086
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target $targets
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in $targets; do
    mkdir -p "$dir/corpus/$t" "$dir/artifacts/$t" "$dir/work/$t"
    (
        cd "$dir/work/$t"
        exec sh ../../../tests/isolated.sh ../../fuzz/"$t" -max_total_time="$secs" -max_len=4096 \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -print_funcs=0 \
            -artifact_prefix=../../artifacts/"$t"/ ../../corpus/"$t" ../../../fuzz/corpus/"$t"
    ) >"$dir/work/$t.log" 2>&1 &
    pids+=("$!:$t")
done
failed=0
for entry in "${pids[@]}"; do
    pid=${entry%%:*}
    t=${entry#*:}
    if wait "$pid"; then
        echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$dir/work/$t.log" | awk '{print $2}') runs)"
    else
        echo "fuzz $t: FAILED, see $dir/work/$t.log and $dir/artifacts/$t/"
        tail -40 "$dir/work/$t.log"
        failed=1
    fi
done
exit $failed

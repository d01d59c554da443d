#!/usr/bin/env bash
# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, then
# each fuzz target for a bounded time from its seed corpus. A tree of its own
# (build-sanitize/, clang) with only these targets; the pages come from the
# main build (./scripts/build.sh runs first).
#
#   FUZZ_SECONDS=60 ./scripts/sanitizers.sh   # seconds per fuzz target
#   SANITIZE_TREE=build-asan ./scripts/sanitizers.sh   # another tree
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${FUZZ_SECONDS:-60}"
tree="${SANITIZE_TREE:-build-sanitize}"
targets=(bridge_message command_args crash_report fs_scope web_address)

flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQUORVEL_BUILD_PAGES=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_FUZZ=ON >/dev/null
start=$SECONDS
cmake --build "$tree" --target unit_tests "${targets[@]/%/_fuzz}"
echo "sanitizer build: $((SECONDS - start)) s"

# libcrypto (under curl) keeps allocations of transfers a test leaves running.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
crash_tests='^SentryCrash\.'
ctest --test-dir "$tree" -L unit -E "$crash_tests" --output-on-failure -j "$(nproc)" || status=1
# The crash reporter's tests crash on purpose: ASan leaves those signals to
# the reporter's own handler there.
ASAN_OPTIONS="$ASAN_OPTIONS:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0" \
  ctest --test-dir "$tree" -L unit -R "$crash_tests" --output-on-failure || status=1

# The fuzzers run side by side; new inputs go to the tree, never into the
# committed corpus; a crash leaves its input in $tree/crashes/.
mkdir -p "$tree/crashes"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$tree/corpus/$t"
  "$tree/fuzz/${t}_fuzz" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$tree/crashes/$t-" "$tree/corpus/$t" "fuzz/corpus/$t" >"$tree/$t.fuzz.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$t.fuzz.log")
  echo "fuzz $t: $result, ${runs:-?} inputs in ${fuzz_seconds} s"
  [ "$result" = ok ] || tail -n 60 "$tree/$t.fuzz.log"
done
exit $status

#!/usr/bin/env bash
# Builds every benchmark (the benchmarks switched on in the build folder that the
# tests use) and runs each native and web benchmark once in a short mode, a few at a
# time, under the test services; each prints its figures, and a benchmark that fails
# or does not finish within its limit fails the script. Full runs: docs/benchmarks.md.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${TESSARAN_BUILD_DIR:-$here/build}")
jobs=${TESSARAN_BENCH_JOBS:-4}
limit=${TESSARAN_BENCH_LIMIT:-240}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${TESSARAN_BUILD_TYPE:-RelWithDebInfo} -DTESSARAN_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${TESSARAN_BUILD_JOBS:-$(nproc)}" --target \
  bench_assistant bench_audio bench_backend bench_proxy bench_shell bench_stt bench_updater \
  bench_memory bench_recording_cpu bench_long_recording tessaran-upload-bench-host

# shellcheck source=scripts/test-env.sh
source "$here/scripts/test-env.sh"
trap test_env_stop EXIT
test_env_start "$build/bench-smoke-env"

gb=--benchmark_min_time=0.01
# The longest first (bench_audio's PulseAudio turns take a few minutes).
runs=(
  "bench_audio|$build/bench_audio $gb"
  "bench_memory|$build/bench_memory --short"
  "bench_recording_cpu|$build/bench_recording_cpu --short"
  "bench_long_recording|$build/bench_long_recording --short"
  "bench_shell|$build/bench_shell 1"
  "bench_assistant|$build/bench_assistant $gb"
  "bench_backend|$build/bench_backend --short"
  "bench_proxy|$build/bench_proxy $gb"
  "bench_stt|$build/bench_stt $gb"
  "bench_updater|$build/bench_updater --short"
  "web overlay|node bench/overlay/run.mjs --short"
  "web library|node bench/library/run.mjs --rounds 1 --sessions 200 --scroll-frames 30"
  "web chat|node bench/chat/run.mjs --short"
  "web transcript|node bench/transcript/run.mjs --short"
  "web upload|node bench/upload/run.mjs --rounds 1 --mib 2 --host $build/tessaran-upload-bench-host"
)

logs=$build/bench-smoke
rm -rf "$logs"; mkdir -p "$logs"
start=$SECONDS
pids=()
# Benchmarks still running (the test services are jobs of this shell too).
running() {
  local n=0 p
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && n=$((n + 1)); done
  echo "$n"
}
for i in "${!runs[@]}"; do
  cmd=${runs[$i]#*|}
  while (($(running) >= jobs)); do sleep 0.5; done
  (
    cd "$build" && [[ $cmd == node* ]] && cd "$here/web"
    t0=$SECONDS
    set +e
    timeout --kill-after=10 "$limit" $cmd >"$logs/$i.log" 2>&1
    rc=$?
    echo "$rc $((SECONDS - t0))" >"$logs/$i.rc"
  ) &
  pids+=($!)
done
wait "${pids[@]}" || true

passed=0 failed=0
for i in "${!runs[@]}"; do
  name=${runs[$i]%%|*}
  read -r rc took <"$logs/$i.rc" || { rc=1; took=?; }
  echo "=== $name ($took s, exit $rc)"
  tail -n 40 "$logs/$i.log"
  if [ "$rc" = 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "benchmarks smoke-run in $((SECONDS - start)) s, $jobs at a time"
echo "bench-smoke: $passed passed, $failed failed"
[ "$failed" = 0 ]

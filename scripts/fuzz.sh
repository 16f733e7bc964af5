#!/usr/bin/env bash
# The fuzz targets of tests/fuzz, built with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer (build-fuzz/): each runs over its corpus in the
# tree, then fuzzes for FUZZ_SECONDS (15) seconds, as many at once as there are
# processors. Inputs that end a target are kept in build-fuzz/artifacts/ and the
# run fails. Arguments name targets ("url", "base64", ...); none: all of them.
#   TESSARAN_FUZZ_BUILD_DIR  the build folder (build-fuzz)
#   FUZZ_SECONDS             fuzzing time per target; 0 runs the corpus alone
#   FUZZ_JOBS                targets at once (the processors)
#   FUZZ_WORKERS             libFuzzer workers per target (1); more share its corpus
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSARAN_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-15}
jobs=${FUZZ_JOBS:-$(nproc)}
workers=${FUZZ_WORKERS:-1}
clang_version=16  # Debian's clang 14 lacks std::source_location

if ! command -v clang++-$clang_version >/dev/null || [ ! -d /usr/lib/llvm-$clang_version/lib/clang/$clang_version/lib/linux ]; then
  echo "fuzz: installing clang-$clang_version" >&2
  # shellcheck source=scripts/system-packages.sh
  source "$here/scripts/system-packages.sh"
  install_system_packages clang-$clang_version libclang-rt-$clang_version-dev
fi

start=$SECONDS
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-$clang_version CXX=clang++-$clang_version cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARAN_FUZZ=ON -DTESSARAN_WEB=OFF >/dev/null
fi
cmake --build "$build" --parallel "${TESSARAN_BUILD_JOBS:-$(nproc)}" --target fuzz
echo "fuzz: build took $((SECONDS - start)) s" >&2

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$here"/tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer-$clang_version || command -v llvm-symbolizer || true)
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH=$symbolizer
logs=$build/fuzz-logs
artifacts=$build/artifacts
mkdir -p "$logs" "$artifacts"

# One target: its corpus in the tree as it stands, then fuzzing from a copy of
# it (what the run adds stays in the build folder).
run_target() {
  local t=$1 bin=$build/fuzz/${1}_fuzz seeds=$here/tests/fuzz/corpus/$1 work=$build/corpus/$1
  local log=$logs/$t.log
  mkdir -p "$work" "$logs/$t.d"
  cd "$logs/$t.d"  # the workers' logs
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
  local common=(-rss_limit_mb=2048 -timeout=30 -artifact_prefix="$artifacts/$t-" -print_final_stats=1)
  if ! "$bin" "${common[@]}" -runs=0 "$work" >"$log" 2>&1; then
    echo "fuzz: $t FAILED over its corpus (log $log)"
    grep -v '^INFO:' "$log" | tail -n 40 | sed 's/^/  /'
    return 1
  fi
  if ((seconds > 0)); then
    local more=()
    ((workers > 1)) && more=(-jobs="$workers" -workers="$workers")
    if ! "$bin" "${common[@]}" -max_total_time="$seconds" "${more[@]}" "$work" >>"$log" 2>&1; then
      echo "fuzz: $t FAILED while fuzzing (log $log, inputs in $artifacts/)"
      grep -v '^INFO:' "$log" | tail -n 40 | sed 's/^/  /'
      return 1
    fi
    ((workers > 1)) && cat fuzz-*.log >>"$log" 2>/dev/null && rm -f fuzz-*.log
  fi
  local runs cov
  runs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -ho 'cov: [0-9]*' "$log" | awk '{if ($2 > m) m = $2} END {print m + 0}')
  echo "fuzz: $t ok: $runs executions, coverage $cov edges, corpus $(ls "$work" | wc -l) inputs"
}
export -f run_target
export build here seconds workers logs artifacts

start=$SECONDS
results=$(printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}' || true)
echo "$results"
passed=$(grep -c ' ok: ' <<<"$results" || true)
failed=$((${#targets[@]} - passed))
echo "fuzz: ${#targets[@]} targets in $((SECONDS - start)) s" >&2
echo "fuzz: $passed passed, $failed failed"
((failed == 0))

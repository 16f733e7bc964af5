#!/usr/bin/env bash
# The native suite under the sanitizers, in the same test environment as
# scripts/test.sh: AddressSanitizer with UndefinedBehaviorSanitizer over the unit,
# pulse, engine and X server tests but the end-to-end cases (build-asan/), and
# ThreadSanitizer over the tests of the threaded parts (build-tsan/).
# TESSARAN_ASAN_BUILD_DIR and TESSARAN_TSAN_BUILD_DIR name other build folders;
# TESSARAN_SANITIZERS="address" or "thread" runs one of the two. Extra arguments
# go to every ctest run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
asan_build=${TESSARAN_ASAN_BUILD_DIR:-$here/build-asan}
tsan_build=${TESSARAN_TSAN_BUILD_DIR:-$here/build-tsan}
sanitizers=${TESSARAN_SANITIZERS:-address thread}
jobs=${TESSARAN_BUILD_JOBS:-$(nproc)}
supp=$here/tests/sanitizers

# The tests ThreadSanitizer runs: the runtime and the channels (support), the
# recording (audio), the session events and the downloads (commands, stt), the
# bridge's queue (shell bridge). Their executables are all that build-tsan builds.
tsan_tests=(test_support test_audio test_commands test_stt test_shell_bridge)
tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

bash "$here/scripts/setup.sh"

# Left out of the checked run: the stand-in's own tests (not native code) and
# the end-to-end cases, which start the program and the shell host (not built
# here, CTest lists each such executable as <name>_NOT_BUILT).
# test_install_layout installs and packs the program, which this build does not build.
asan_excluded='^local_service$|_NOT_BUILT$|E2E|^DefaultBrowserStandIn|^test_install_layout$'

configure() { # <build folder> <TESSARAN_SANITIZE value>
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARAN_SANITIZE="$2" >/dev/null
  fi
}

# Reports of either sanitizer end the test with an error; leaks are looked for
# at exit. What stays suppressed is a library's own report, listed with its
# reason in tests/sanitizers/.
# Tests that keep time with the wall clock allow for the checked code's slower start.
export TESSARAN_CHECKED_BUILD=1
export ASAN_OPTIONS=detect_leaks=1:print_suppressions=0:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=suppressions=$supp/ubsan.supp:print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1

for s in $sanitizers; do
  case "$s" in
    address)
      configure "$asan_build" ON
      start=$SECONDS
      # The test executables alone: not the web's type check, the tools or the
      # programs that only the end-to-end cases start.
      mapfile -t asan_targets < <(ninja -C "$asan_build" -t targets all | sed -n 's/^\(test_[a-z0-9_]*\): .*/\1/p' | sort -u)
      cmake --build "$asan_build" --parallel "$jobs" --target "${asan_targets[@]}"
      echo "sanitize: address build took $((SECONDS - start)) s" >&2
      ;;
    thread)
      configure "$tsan_build" thread
      start=$SECONDS
      cmake --build "$tsan_build" --parallel "$jobs" --target "${tsan_tests[@]}"
      echo "sanitize: thread build took $((SECONDS - start)) s" >&2
      ;;
    *) echo "sanitize: unknown sanitizer $s" >&2; exit 2 ;;
  esac
done

# shellcheck source=scripts/test-env.sh
source "$here/scripts/test-env.sh"
status=0
for s in $sanitizers; do
  start=$SECONDS
  case "$s" in
    address)
      test_env_start "$asan_build/test-env"
      # Every native test but the end-to-end cases, which start the whole program
      # (the stand-in's own tests and the web's are not native code).
      # The recordings of the real sound server keep time with the wall clock:
      # they run once the rest has ended, on a quiet machine.
      # One case is left to the unchecked suite: its first HTTPS transfer reads the system's trust
      # store inside libcurl's connect phase, which under the sanitizer's full unwinding on every
      # allocation takes longer than the transfer's connect bound.
      (cd "$asan_build" && GTEST_FILTER='-HttpTest.TlsIsVerifiedAgainstTheSystemAndTheConfiguredCaFile' \
        ctest --output-on-failure --parallel "$(nproc)" --timeout 600 \
        -LE 'web|pulse' -E "$asan_excluded" "$@") || status=1
      # A checked build's streams start late by an amount the real server's scheduling decides
      # (the speakers' monitor up to a second after the microphone's): a case is tried up to
      # three times; a memory fault fails every try.
      (cd "$asan_build" && ctest --output-on-failure --timeout 600 --repeat until-pass:3 -L pulse "$@") || status=1
      ;;
    thread)
      test_env_start "$tsan_build/test-env"
      (cd "$tsan_build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -R "$tsan_regex" "$@") || status=1
      ;;
  esac
  test_env_stop
  echo "sanitize: $s tests took $((SECONDS - start)) s" >&2
done
exit "$status"

#!/usr/bin/env bash
# Sets everything up and runs the whole test suite. --sanitize runs it under ASan + UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$@"
build_dir="$root/build"
if [[ "${1:-}" == "--sanitize" ]]; then
  build_dir="$root/build-asan"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"

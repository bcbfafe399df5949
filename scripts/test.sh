#!/usr/bin/env bash
# Sets everything up and runs the whole test suite. --sanitize runs it under ASan + UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$@"
build_dir="$root/build"
[[ "${1:-}" == "--sanitize" ]] && build_dir="$root/build-asan"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Sets everything up and runs velloran.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/build/velloran" --help

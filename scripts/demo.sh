#!/usr/bin/env bash
# Sets everything up, then renders the example animation (examples/intro.json) to a video.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
out="$root/build/demo/intro.mp4"
# Only warnings and errors in the log, so the result lines stand out.
VELLORAN_LOG="${VELLORAN_LOG:-warn}" "$root/build/src/velloran" render-video "$root/examples/intro.json" "$out"
echo
echo "The example animation is in $out"

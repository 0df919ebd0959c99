#!/usr/bin/env bash
# A base of <side> x <side> px (default 40000) of one tile repeated (scripts/make-large-base):
# the window's preview of it, and the sample photo against it through the command line at the
# default subsampling, each with wall time, processor time and peak memory (GNU time); then the
# same photo against the 1000 px tile alone, for comparison. Usage: bench/large_base_bench.sh [side]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
"$root/scripts/make-large-base" "$work/base" "${1:-40000}"

# Runs the command after the label; prints the label, GNU time's figures and the command's last
# line (its outcome).
measure() {
  local label=$1
  shift
  HOME=$work/home /usr/bin/time -f "%e s wall, %U + %S s processor, %M KB peak" -o "$work/time" \
    "$@" >"$work/said" 2>&1 || true
  printf '%-34s %s | %s\n' "$label" "$(tail -1 "$work/time")" "$(grep -v '^$' "$work/said" | tail -1)"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "preview, ${1:-40000} px base" "$bin/base_preview_bench" "$work/base/large_base.vrt"
measure "photo against ${1:-40000} px base" "$bin/kartilo-sift" --base "$work/base/large_base.vrt" \
  --dataset "$root/data/samples/olinda_photo.jpg" --output "$work/large"
measure "photo against its 1000 px tile" "$bin/kartilo-sift" --base "$work/base/tile.tif" \
  --dataset "$root/data/samples/olinda_photo.jpg" --output "$work/tile"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

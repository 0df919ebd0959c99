#!/usr/bin/env bash
# ASIFT against SIFT: on the 1400 px pair with FLANN (wall time and peak memory, and their
# ratios), and with every matcher the window offers for ASIFT on the sample pair as the
# georeferencing program hands it over at its default subsampling of 500 (base working copy
# 500 px high, photo as it is). Median wall time and processor time (user + system) of several
# runs, largest peak memory (GNU time). On a busy machine the processor times are the figures to
# compare.
# Usage: bench/asift_bench.sh [runs]   (after ./scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
engine="$root/build/bin/featmatch"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/make_bench_pairs.py" "$root/data/samples" "$root/featmatch/testdata" "$work"
/usr/bin/python3 - "$root/data/samples" "$work" <<'PY'
import shutil, sys
import cv2
samples, out = sys.argv[1], sys.argv[2]
base = cv2.imread(f"{samples}/olinda_base.tif", cv2.IMREAD_GRAYSCALE)
scale = 500 / max(base.shape)
base = cv2.resize(base, (round(base.shape[1] * scale), round(base.shape[0] * scale)),
                  interpolation=cv2.INTER_LANCZOS4)
cv2.imwrite(f"{out}/s500_base.png", base)
shutil.copy(f"{samples}/olinda_photo.jpg", f"{out}/s500_photo.jpg")
PY

source "$root/bench/engine_runs.sh"
measure() { engine_run_figures "$@"; }

echo "1400 px pair, FLANNBASED:                 wall   processor  memory"
pair=("$work/p1400_base.png" "$work/p1400_photo.jpg")
read -r sift_s sift_cpu sift_mb < <(measure "$engine" "${pair[@]}" SIFT 1)
read -r asift_s asift_cpu asift_mb < <(measure "$engine" "${pair[@]}" ASIFT 1)
printf '  %-38s %6.2f s %6.2f s %5d MB\n' SIFT "$sift_s" "$sift_cpu" "$sift_mb" \
  ASIFT "$asift_s" "$asift_cpu" "$asift_mb"
awk -v a="$asift_s" -v s="$sift_s" -v ac="$asift_cpu" -v sc="$sift_cpu" -v am="$asift_mb" \
  -v sm="$sift_mb" 'BEGIN { printf "  ASIFT / SIFT (targets 8x, 2x):          %5.1fx   %5.1fx    %5.2fx\n",
    a / s, ac / sc, am / sm }'

echo "sample at subsampling 500 (target under 5 s):"
pair=("$work/s500_base.png" "$work/s500_photo.jpg")
for run in ASIFT:1:FLANNBASED ASIFT:2:BRUTEFORCE ASIFT:3:BRUTEFORCE_L1 ASIFT:6:BRUTEFORCE_SL2 \
  SIFT:1:FLANNBASED; do
  IFS=: read -r algorithm number name <<<"$run"
  read -r s cpu mb < <(measure "$engine" "${pair[@]}" "$algorithm" "$number")
  printf '  %-38s %6.2f s %6.2f s %5d MB\n' "$algorithm $name" "$s" "$cpu" "$mb"
done

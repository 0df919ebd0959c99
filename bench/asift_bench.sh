#!/usr/bin/env bash
# ASIFT against SIFT: on the 1400 px pair with FLANN (wall time and peak memory, and their
# ratios), and with every matcher the window offers for ASIFT on the sample pair as the
# georeferencing program hands it over at its default subsampling of 500 (base working copy
# 500 px high, photo as it is). Median wall time of several runs, largest peak memory (GNU time).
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

# Prints "median_seconds peak_MB" of `runs` runs of the command.
measure() {
  local times=() peaks=()
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || true
    grep -q 'DONE!' "$work/out" || { echo "FAILED: $*" >&2; cat "$work/out" >&2; return 1; }
    read -r t m <"$work/time"
    times+=("$t")
    peaks+=("$m")
  done
  local median peak
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  echo "$median $((peak / 1024))"
}

echo "1400 px pair, FLANNBASED:"
read -r sift_s sift_mb < <(measure "$engine" "$work/p1400_base.png" "$work/p1400_photo.jpg" SIFT 1)
read -r asift_s asift_mb < <(measure "$engine" "$work/p1400_base.png" "$work/p1400_photo.jpg" ASIFT 1)
printf '  SIFT  %6.2f s %5d MB\n  ASIFT %6.2f s %5d MB\n' "$sift_s" "$sift_mb" "$asift_s" "$asift_mb"
awk -v a="$asift_s" -v s="$sift_s" -v am="$asift_mb" -v sm="$sift_mb" \
  'BEGIN { printf "  ASIFT / SIFT: wall time %.1fx (target 8x), peak memory %.2fx (target 2x)\n", a / s, am / sm }'

echo "sample at subsampling 500, ASIFT (target under 5 s each):"
for matcher in 1:FLANNBASED 2:BRUTEFORCE 3:BRUTEFORCE_L1 6:BRUTEFORCE_SL2; do
  read -r s mb < <(measure "$engine" "$work/s500_base.png" "$work/s500_photo.jpg" ASIFT "${matcher%%:*}")
  printf '  %-15s %6.2f s %5d MB\n' "${matcher#*:}" "$s" "$mb"
done
read -r s mb < <(measure "$engine" "$work/s500_base.png" "$work/s500_photo.jpg" SIFT 1)
printf '  (SIFT FLANNBASED %6.2f s %5d MB)\n' "$s" "$mb"

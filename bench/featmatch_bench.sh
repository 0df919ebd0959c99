#!/usr/bin/env bash
# Times the engine per algorithm on the sample pair and on 500 px and 1400 px pairs, next to
# the Python reference pipeline (bench/reference_pipeline.py): median wall time of several runs
# and the largest peak memory, from GNU time. Then SIFT again with each base image as a GeoTIFF
# (gdal_translate, georeferenced, striped and tiled), the usual base of a georeferencing run.
# Usage: bench/featmatch_bench.sh [runs] [geotiff]   (after ./scripts/build; "geotiff": only
# the second table)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
part=${2:-all}
engine="$root/build/bin/featmatch"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/make_bench_pairs.py" "$root/data/samples" "$root/featmatch/testdata" "$work"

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
  printf '%6.2f s %6.0f MB' "$median" "$((peak / 1024))"
}

printf '%-7s %-11s %-22s %s\n' pair algorithm engine "python reference (SIFT+FLANN)"
for pair in sample p500 aero500 p1400; do
  if [[ $part == geotiff ]]; then break; fi
  base=$(ls "$work/${pair}_base."*)
  photo="$work/${pair}_photo.jpg"
  for algorithm in SIFT ASIFT AKAZE KAZE BRISK ORB SURF FAST-FREAK; do
    case $algorithm in AKAZE | BRISK | ORB | FAST-FREAK) matcher=4 ;; *) matcher=1 ;; esac
    if [[ $pair == p1400 && $algorithm == ASIFT ]]; then continue; fi
    result=$(measure "$engine" "$base" "$photo" "$algorithm" "$matcher" || echo "failed")
    reference=""
    if [[ $algorithm == SIFT ]]; then
      reference=$(measure /usr/bin/python3 "$root/bench/reference_pipeline.py" "$base" "$photo")
    fi
    printf '%-7s %-11s %-22s %s\n' "$pair" "$algorithm" "$result" "$reference"
  done
done

echo
printf '%-7s %-22s %-22s %s\n' pair "GeoTIFF base" engine "python reference (SIFT+FLANN)"
for pair in sample p500 aero500 p1400; do
  png=$(ls "$work/${pair}_base."*)
  photo="$work/${pair}_photo.jpg"
  for layout in striped tiled; do
    base="$work/${pair}_base_${layout}.tif"
    options=(-q -of GTiff -a_srs EPSG:31983 -a_ullr 290000 9120000 295000 9115000)
    if [[ $layout == tiled ]]; then options+=(-co TILED=YES -co COMPRESS=DEFLATE); fi
    gdal_translate "${options[@]}" "$png" "$base"
    result=$(measure "$engine" "$base" "$photo" SIFT 1 || echo "failed")
    reference=$(measure /usr/bin/python3 "$root/bench/reference_pipeline.py" "$base" "$photo")
    printf '%-7s %-22s %-22s %s\n' "$pair" "$layout" "$result" "$reference"
  done
done

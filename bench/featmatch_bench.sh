#!/usr/bin/env bash
# Times the engine per algorithm on the sample pair and on 500 px and 1400 px pairs, next to
# the Python reference pipeline (bench/reference_pipeline.py): median wall time of several runs
# and the largest peak memory, from GNU time. Then SIFT again with each base image as a GeoTIFF
# (gdal_translate, georeferenced, striped and tiled), the usual base of a georeferencing run.
# With "large", only SIFT on the full-resolution pairs instead (31 and 122 megapixels), which
# take minutes and the engine's largest memory.
# Usage: bench/featmatch_bench.sh [runs] [geotiff|large]   (after ./scripts/build; "geotiff":
# only the second table)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
part=${2:-all}
engine="$root/build/bin/featmatch"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $part == large ]]; then
  /usr/bin/python3 "$root/bench/make_bench_pairs.py" "$root/data/samples" \
    "$root/featmatch/testdata" "$work" --large
else
  /usr/bin/python3 "$root/bench/make_bench_pairs.py" "$root/data/samples" \
    "$root/featmatch/testdata" "$work"
fi

source "$root/bench/engine_runs.sh"
# Prints "median_seconds (median CPU seconds) peak_MB" of `runs` runs of the command.
measure() {
  local figures median cpu peak
  figures=$(engine_run_figures "$@") || return 1
  read -r median cpu peak <<<"$figures"
  printf '%6.2f s (cpu %5.2f s) %6.0f MB' "$median" "$cpu" "$peak"
}

if [[ $part == large ]]; then
  for pair in p31 p100; do
    printf '%-7s SIFT %s\n' "$pair" "$(measure "$engine" "$work/${pair}_base.png" \
      "$work/${pair}_photo.jpg" SIFT 1 || echo failed)"
  done
  exit 0
fi

printf '%-7s %-11s %-34s %s\n' pair algorithm engine "python reference (SIFT+FLANN)"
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
    printf '%-7s %-11s %-34s %s\n' "$pair" "$algorithm" "$result" "$reference"
  done
done

echo
printf '%-7s %-10s %-34s %s\n' pair "GeoTIFF" engine "python reference (SIFT+FLANN)"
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
    printf '%-7s %-10s %-34s %s\n' "$pair" "$layout" "$result" "$reference"
  done
done

#!/usr/bin/env bash
# Photos over relief with a terrain model, on the rendered relief pair (scripts/make-relief-pair):
#   1. the true orthophoto of a 24-megapixel photo (the pair's photo enlarged to 6000 x 4000)
#      against _geo.tif of the same photo and footprint, each written alone
#      (orthophoto_bench ortho / geo), with wall time and peak memory (GNU time);
#   2. the camera fit's share of a run of 10 photos: the run without a terrain model, and the fit
#      alone on one photo's matches (orthophoto_bench fit), times ten.
# Usage: bench/orthophoto_bench.sh   (after building kartilo-sift and orthophoto_bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/scripts/make-relief-pair" "$work/pair" 2>/dev/null
pair="$work/pair"
gdal_translate -q -outsize 6000 4000 -r cubic -co QUALITY=92 "$pair/relief_photo.jpg" \
  "$work/big.jpg"
rm -f "$work/big.jpg.aux.xml"

# shellcheck source=bench/single_runs.sh
source "$root/bench/single_runs.sh"

mkdir "$work/run"
measure "whole run with --dtm --geotiff (24 MP)" "$bin/kartilo-sift" --base "$pair/fine_base.tif" \
  --dataset "$work/big.jpg" --output "$work/run" --dtm "$pair/relief_dem.tif" --geotiff
grep -E "^Camera:|-> OK" "$work/last.log" | tr -d '\n'
echo
for round in 1 2; do
  measure "_geo.tif alone (round $round)" "$bin/orthophoto_bench" geo "$work/big.jpg" \
    "$work/run/big_camera.json" "$pair/relief_dem.tif" "$pair/fine_base.tif" "$work/geo.tif"
  cat "$work/last.log"
  measure "_ortho.tif alone (round $round)" "$bin/orthophoto_bench" ortho "$work/big.jpg" \
    "$work/run/big_camera.json" "$pair/relief_dem.tif" "$pair/fine_base.tif" "$work/ortho.tif"
  cat "$work/last.log"
done

mkdir "$work/ten"
datasets=()
for i in $(seq 10); do
  cp "$pair/relief_photo.jpg" "$work/photo_$i.jpg"
  datasets+=(--dataset "$work/photo_$i.jpg")
done
# Without the terrain model the photos match on ground that is not flat: exit status 3.
measure "run of 10 photos without a terrain model" bash -c '"$@" || [ $? -eq 3 ]' - \
  "$bin/kartilo-sift" --jobs 1 --base "$pair/fine_base.tif" "${datasets[@]}" --output "$work/ten"
measure "camera fit alone, 20 times" "$bin/orthophoto_bench" fit "$work/photo_1.jpg" \
  "$work/ten/photo_1_residuals.csv" "$pair/relief_dem.tif" "$pair/fine_base.tif" 20
cat "$work/last.log"
measure "run of 10 photos with the terrain model" "$bin/kartilo-sift" --jobs 1 \
  --base "$pair/fine_base.tif" "${datasets[@]}" --output "$work/ten" --dtm "$pair/relief_dem.tif"

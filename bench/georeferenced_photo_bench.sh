#!/usr/bin/env bash
# The georeferenced colour GeoTIFF of a 24-megapixel photo (the sample photo enlarged to
# 5480 x 4384), three ways, each with wall time and peak memory (GNU time):
#   1. the whole run with --geotiff (matching, control points, footprint, overlay, GeoTIFF), and
#      again with --warp tps (the GeoTIFF through a spline over the consistent matches);
#   2. the GeoTIFF alone, written from the sample's truth homography (georeferenced_photo_bench);
#   3. a plain GDAL route with the run's full-size inlier control points: gdal_translate -gcp,
#      gdalwarp -tps at the same pixel size with the same creation options, then gdaladdo.
# Usage: bench/georeferenced_photo_bench.sh   (after building kartilo-sift and
#        georeferenced_photo_bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/data/samples/olinda_base."{tif,tfw,prj} "$work/"
gdal_translate -q -outsize 5480 4384 -r cubic -co QUALITY=92 \
  "$root/data/samples/olinda_photo.jpg" "$work/big.jpg"
rm -f "$work/big.jpg.aux.xml"

# shellcheck source=bench/single_runs.sh
source "$root/bench/single_runs.sh"

mkdir "$work/run"
measure "whole run with --geotiff" "$bin/kartilo-sift" --base "$work/olinda_base.tif" \
  --dataset "$work/big.jpg" --output "$work/run" --geotiff --save-original --epsg 31985
grep -- "-> OK" "$work/last.log" | tr -d '\n'
echo
mkdir "$work/run-tps"
measure "whole run with --warp tps" "$bin/kartilo-sift" --base "$work/olinda_base.tif" \
  --dataset "$work/big.jpg" --output "$work/run-tps" --warp tps --save-original --epsg 31985
grep -- "-> OK" "$work/last.log" | tr -d '\n'
echo

# The truth homography, moved to corner-counted pixels and to the enlarged photo.
read -r -a h < <(/usr/bin/python3 - "$root/data/samples/olinda_photo_truth.txt" <<'PY'
import sys
import numpy as np
rows = [l.split() for l in open(sys.argv[1]) if not l.startswith("#") and l.strip()]
centres = np.array(rows, float)
shift = lambda d: np.array([[1, 0, d], [0, 1, d], [0, 0, 1]], float)
k = 5480 / 300
h = shift(0.5) @ centres @ shift(-0.5) @ np.diag([1 / k, 1 / k, 1])
print(" ".join(repr(v) for v in (h / h[2, 2]).ravel()))
PY
)
measure "GeoTIFF alone (georeferenced_photo_bench)" "$bin/georeferenced_photo_bench" \
  "$work/big.jpg" "$work/olinda_base.tfw" 31985 "${h[@]}" "$work/alone_geo.tif"
cat "$work/last.log"
pixel=$(gdalinfo "$work/alone_geo.tif" | sed -n 's/^Pixel Size = (\([0-9.e+-]*\),.*/\1/p')

# The run's full-size inlier control points, as a GIS would hand them to GDAL; a thin-plate
# spline cannot pass through one pixel twice, so a pixel the engine reports again (one keypoint
# per orientation) is given once.
gcps=()
while IFS=, read -r mapx mapy px py enable; do
  gcps+=(-gcp "$px" "${py#-}" "$mapx" "$mapy")
done < <(tail -n +2 "$work/run/ORIGINAL_big.tif.points" | awk -F, '$5 == 1 && !seen[$3 "," $4]++')
echo "control points: $((${#gcps[@]} / 5)) inliers; pixel size $pixel"
gdal_translate -q -of VRT -a_srs EPSG:31985 "${gcps[@]}" "$work/big.jpg" "$work/gcps.vrt"
measure "gdalwarp -tps" gdalwarp -q -tps -r cubic -tr "$pixel" "$pixel" -dstalpha \
  -co TILED=YES -co COMPRESS=DEFLATE -co PREDICTOR=2 -co BIGTIFF=IF_SAFER \
  "$work/gcps.vrt" "$work/tps.tif"
measure "gdaladdo on its output" gdaladdo -q -r average "$work/tps.tif" 2 4 8 16 32
ls -l "$work/alone_geo.tif" "$work/run/big_geo.tif" "$work/run-tps/big_geo.tif" "$work/tps.tif" |
  awk '{print $5, $9}'

#!/usr/bin/env bash
# A grab of 2048 x 2048 output pixels (64 real PNG tiles, level 15) from a tile server on
# 127.0.0.1 through the skyfetch command line, against gdal_translate cutting the same window
# with the same options out of the same description: what skyfetch adds on top of the download
# (program start, area-control file, .prj, KML). No reprojection, no tile cache: every run
# fetches every tile. Prints the output sizes, both median wall times and their ratio.
# Usage: bench/skyfetch_grab_bench.sh [--bin DIR] [--against DIR] [runs]
#   --bin DIR      where the built programs are (default: build/bin of the repository)
#   --against DIR  compare with the skyfetch of another build instead of gdal_translate: runs
#                  the two in turn (fair on a busy machine), medians of wall and processor time
#   runs           runs of each command, default 7
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
runs=7
against=
while (($#)); do
  case $1 in
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    --against) against=$(cd "$2" && pwd); shift 2 ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) runs=$1; shift ;;
  esac
done
[[ -x "$bin/skyfetch" ]] || { echo "no skyfetch in $bin (build it, or pass --bin DIR)" >&2; exit 2; }
[[ -z $against || -x "$against/skyfetch" ]] || { echo "no skyfetch in $against" >&2; exit 2; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Loopback only: a proxy set in the environment must not see these requests.
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export GDAL_PAM_ENABLED=NO

# The 8 x 8 tiles of level 15 around the middle of the bundled Landsat scene (Olinda): their
# edges in degrees (the grab's bounds) and in Web Mercator metres on the description's grid.
zoom=15
scene=${KARTILO_BENCH_SCENE:-$root/../shared/data/L7_ETMs.tif}
read -r west east north south ulx uly lrx lry x0 y0 < <(
  gdalinfo -json "$scene" | python3 -c '
import json, math, sys
ring = json.load(sys.stdin)["wgs84Extent"]["coordinates"][0]
lon = sum(p[0] for p in ring[:4]) / 4
lat = sum(p[1] for p in ring[:4]) / 4
n = 2 ** '"$zoom"'
x0 = int((lon + 180) / 360 * n) - 4
y0 = int((1 - math.asinh(math.tan(math.radians(lat))) / math.pi) / 2 * n) - 4
def tile_lon(x): return x / n * 360 - 180
def tile_lat(y): return math.degrees(math.atan(math.sinh(math.pi * (1 - 2 * y / n))))
half = 20037508.34  # the half world of the description below
def metres(t): return t / n * 2 * half - half
print(f"{tile_lon(x0):.10f} {tile_lon(x0 + 8):.10f} {tile_lat(y0):.10f} {tile_lat(y0 + 8):.10f}",
      f"{metres(x0):.4f} {-metres(y0):.4f} {metres(x0 + 8):.4f} {-metres(y0 + 8):.4f} {x0} {y0}")
')

# The tiles: the scene in true colour, warped onto exactly that block, cut into 256 px PNGs.
gdal_translate -q -b 3 -b 2 -b 1 -of VRT "$scene" "$work/rgb.vrt"
gdalwarp -q -t_srs EPSG:3857 -te "$ulx" "$lry" "$lrx" "$uly" -ts 2048 2048 -r bilinear \
  "$work/rgb.vrt" "$work/block.tif"
for ((tx = 0; tx < 8; tx++)); do
  mkdir -p "$work/tiles/$zoom/$((x0 + tx))"
  for ((ty = 0; ty < 8; ty++)); do
    gdal_translate -q -of PNG -srcwin $((tx * 256)) $((ty * 256)) 256 256 "$work/block.tif" \
      "$work/tiles/$zoom/$((x0 + tx))/$((y0 + ty)).png"
  done
done

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/tiles" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.1)" 2>/dev/null && break
  sleep 0.05
done

mkdir -p "$work/GDAL"
cat >"$work/GDAL/_GoogleMap.xml" <<EOF
<GDAL_WMS>
  <Service name="TMS">
    <ServerUrl>http://127.0.0.1:$port/\${z}/\${x}/\${y}.png</ServerUrl>
  </Service>
  <DataWindow>
    <UpperLeftX>-20037508.34</UpperLeftX>
    <UpperLeftY>20037508.34</UpperLeftY>
    <LowerRightX>20037508.34</LowerRightX>
    <LowerRightY>-20037508.34</LowerRightY>
    <TileLevel>$zoom</TileLevel>
    <TileCountX>1</TileCountX>
    <TileCountY>1</TileCountY>
    <YOrigin>top</YOrigin>
  </DataWindow>
  <Projection>EPSG:3857</Projection>
  <BlockSizeX>256</BlockSizeX>
  <BlockSizeY>256</BlockSizeY>
  <BandsCount>3</BandsCount>
  <MaxConnections>4</MaxConnections>
  <ZeroBlockHttpCodes>204,404</ZeroBlockHttpCodes>
</GDAL_WMS>
EOF

mkdir -p "$work/out" "$work/home"
# skyfetch keeps its settings under HOME; the benchmark leaves the user's untouched.
skyfetch_cmd="HOME=$work/home $bin/skyfetch --north $north --south $south --east $east --west $west"
skyfetch_cmd+=" --source _GoogleMap --epsg 3857 --percent 100 --output $work/out/skyfetch.tif"
skyfetch_cmd+=" --gdal-folder $work/GDAL"
translate_cmd="gdal_translate -q -of GTiff -projwin $west $north $east $south"
translate_cmd+=" -projwin_srs '+proj=longlat +datum=WGS84 +no_defs' -outsize 100% 100%"
translate_cmd+=" -co TFW=YES -co BIGTIFF=IF_NEEDED -co COMPRESS=LZW -co PHOTOMETRIC=RGB"
translate_cmd+=" $work/GDAL/_GoogleMap.xml $work/out/translate.tif"

# One run of each first: both must cut the whole block.
bash -c "$skyfetch_cmd" >/dev/null
bash -c "$translate_cmd"
size() { gdalinfo "$1" | sed -n 's/^Size is //p'; }
echo "bounds: north $north, south $south, east $east, west $west (level $zoom tiles" \
  "$x0..$((x0 + 7)) x $y0..$((y0 + 7)))"
echo "skyfetch output:       $(size "$work/out/skyfetch.tif")"
echo "gdal_translate output: $(size "$work/out/translate.tif")"
brightest() { gdalinfo -stats "$1" | sed -n 's/^ *STATISTICS_MAXIMUM=//p' | head -1; }
for made in skyfetch translate; do
  [[ $(size "$work/out/$made.tif") == "2048, 2048" ]] || { echo "$made is not 2048 x 2048" >&2; exit 1; }
  # A tile the server did not have would come out black, without any error.
  [[ $(brightest "$work/out/$made.tif") != 0 ]] || { echo "$made holds no imagery" >&2; exit 1; }
done

if [[ -n $against ]]; then
  other_cmd="HOME=$work/home $against/skyfetch --north $north --south $south --east $east"
  other_cmd+=" --west $west --source _GoogleMap --epsg 3857 --percent 100"
  other_cmd+=" --output $work/out/other.tif --gdal-folder $work/GDAL"
  bash -c "$other_cmd" >/dev/null
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f "this %e %U %S" -a -o "$work/times" bash -c "$skyfetch_cmd" >/dev/null
    /usr/bin/time -f "other %e %U %S" -a -o "$work/times" bash -c "$other_cmd" >/dev/null
  done
  python3 - "$work/times" "$bin" "$against" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
rows = [r for r in rows if len(r) == 4 and r[0] in ("this", "other")]
median = {}
for which, folder in (("other", sys.argv[3]), ("this", sys.argv[2])):
    wall = statistics.median(float(r[1]) for r in rows if r[0] == which)
    cpu = statistics.median(float(r[2]) + float(r[3]) for r in rows if r[0] == which)
    median[which] = (wall, cpu)
    print(f"{folder}/skyfetch: wall {wall:.3f} s, processor {cpu:.3f} s (medians of {len(rows) // 2})")
print(f"this / other: wall {median['this'][0] / median['other'][0]:.3f},"
      f" processor {median['this'][1] / median['other'][1]:.3f}")
EOF
  exit 0
fi

if command -v hyperfine >/dev/null; then
  hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$work/times.json" \
    -n skyfetch "$skyfetch_cmd" -n gdal_translate "$translate_cmd" >&2
  read -r skyfetch_s translate_s < <(python3 -c '
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(r["skyfetch"], r["gdal_translate"])' "$work/times.json")
else
  median_of() {  # command -> median wall seconds of $runs runs
    local times=()
    for ((r = 0; r < runs; r++)); do
      local start end
      start=$(date +%s.%N)
      bash -c "$1" >/dev/null
      end=$(date +%s.%N)
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END {
      print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  skyfetch_s=$(median_of "$skyfetch_cmd")
  translate_s=$(median_of "$translate_cmd")
fi
awk -v s="$skyfetch_s" -v t="$translate_s" -v n="$runs" 'BEGIN {
  printf "skyfetch:        %.3f s (median of %d)\n", s, n
  printf "gdal_translate:  %.3f s (median of %d)\n", t, n
  printf "skyfetch / gdal_translate: %.3f (target at most 1.10)\n", s / t }'

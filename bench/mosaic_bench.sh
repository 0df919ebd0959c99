#!/usr/bin/env bash
# A photo against a 20000-pixel mosaic against the same photo on its own tile. The mosaic is
# scripts/make-test-mosaic's, enlarged 3.5 times (1222 x 1232 px tiles, 16 x 16 of them in a VRT
# over three shared files: 19552 x 19712 px); the photo is the sample photo enlarged alike
# (1050 x 840 px). Runs, each through the whole command line at the default settings:
#   own tile       the photo on its own tile
#   mosaic, new    the photo on the mosaic with an empty base index (the level written and
#                  described)
#   mosaic, kept   the same with the index of the run before (what every later photo costs)
#   hint           the same with a positions file (no level)
#   own tile x4, mosaic x4   four copies of the photo in one run (the index kept): the time of
#                  each later photo is (T4 - T1) / 3, the base's preparation taken out
# Prints wall, processor time and peak memory (GNU time) of the median of RUNS runs of each, and
# the ratios to the own tile. The machine's load shows in the figures.
# Usage: bench/mosaic_bench.sh [runs]   (after ./scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${1:-3}
"$root/scripts/make-test-mosaic" 16 7 9 "$work/m" 3.5 --shared-sources
# The photo's centre on its own tile, for the positions file: the run's own report says it.
field() { sed -n "s/^\s*$1: //p" "$2"; }
column() { # column NAME REPORT: the first photo's value
  awk -F, -v name="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i } NR == 2 { print $c }' "$2" | tr -d '\r'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A walls cpus peaks
for i in 2 3 4; do cp "$work/m/photo.jpg" "$work/m/photo$i.jpg"; done
four=(--dataset "$work/m/photo2.jpg" --dataset "$work/m/photo3.jpg" --dataset "$work/m/photo4.jpg")
one() { # one LABEL ARGS...
  local label=$1
  shift
  rm -rf "$work/out" && mkdir "$work/out"
  /usr/bin/time -v -o "$work/time" "$bin/kartilo-sift" --dataset "$work/m/photo.jpg" \
    --output "$work/out" --jobs 1 "$@" >"$work/log" || { cat "$work/log"; exit 1; }
  grep -q "PROCESS COMPLETED" "$work/log" || { cat "$work/log"; exit 1; }
  local wall
  wall=$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$work/time" | awk -F: '{ print $(NF-1) * 60 + $NF }')
  walls[$label]+="$wall "
  cpus[$label]+="$(echo "$(field "User time (seconds)" "$work/time") + $(field "System time (seconds)" "$work/time")" | bc) "
  peaks[$label]+="$(($(field "Maximum resident set size (kbytes)" "$work/time") / 1024)) "
  cp "$work/out/run_report.csv" "$work/report_${label// /_}.csv"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -n | sed -n "$(((runs + 1) / 2))p"; }

for ((r = 0; r < runs; r++)); do
  one "own tile" --base "$work/m/own_tile.tif"
  rm -rf "$work/index"
  one "mosaic, new" --base "$work/m/mosaic.vrt" --base-index "$work/index"
  one "mosaic, kept" --base "$work/m/mosaic.vrt" --base-index "$work/index"
  report="$work/report_own_tile.csv"
  x=$(echo "($(column top_left_x "$report") + $(column bottom_right_x "$report")) / 2" | bc -l)
  y=$(echo "($(column top_left_y "$report") + $(column bottom_right_y "$report")) / 2" | bc -l)
  printf 'name,x,y\nphoto.jpg,%s,%s\n' "$x" "$y" >"$work/positions.csv"
  one "hint" --base "$work/m/mosaic.vrt" --base-index "$work/index" --positions "$work/positions.csv"
  one "own tile x4" --base "$work/m/own_tile.tif" "${four[@]}"
  one "mosaic x4" --base "$work/m/mosaic.vrt" --base-index "$work/index" "${four[@]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
own=$(echo "${walls[own tile]}" | median)
for label in "own tile" "mosaic, new" "mosaic, kept" "hint" "own tile x4" "mosaic x4"; do
  wall=$(echo "${walls[$label]}" | median)
  printf '%-14s wall %6.2f s (%4.2fx)  cpu %6.2f s  peak %5d MB  searched: %s\n' "$label" "$wall" \
    "$(echo "$wall / $own" | bc -l)" "$(echo "${cpus[$label]}" | median)" \
    "$(echo "${peaks[$label]}" | tr ' ' '\n' | sort -n | tail -1)" \
    "$(column searched "$work/report_${label// /_}.csv")"
done
later() { echo "($(echo "${walls[$2]}" | median) - $(echo "${walls[$1]}" | median)) / 3" | bc -l; }
own_later=$(later "own tile" "own tile x4")
mosaic_later=$(later "mosaic, kept" "mosaic x4")
printf 'each later photo: own tile %.2f s, mosaic %.2f s (%.2fx)\n' "$own_later" "$mosaic_later" \
  "$(echo "$mosaic_later / $own_later" | bc -l)"

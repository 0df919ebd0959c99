#!/usr/bin/env bash
# The full-resolution refinement's cost: the 4000-pixel pair of scripts/make-refinement-pair
# (4014 x 4048 base, 4000 x 3000 photo) at subsampling 500 through the whole command-line run,
# with --save-original and with --refine, in turns. Prints the median wall and processor time
# and the largest peak memory (GNU time -v) of each, their ratios, and the load average before
# and after (the figures mean little on a busy machine).
# With "relief": the pair over relief of scripts/make-relief-pair (1806 x 1806 base, 1500 x 1000
# photo), and a match at full resolution as the third way.
# Usage: bench/refinement_bench.sh [runs] [relief]   (after ./scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${1:-3}
if [[ ${2:-} == relief ]]; then
  "$root/scripts/make-relief-pair" "$work/pair"
  photo=relief_photo.jpg
  modes=(save-original refine full-resolution)
else
  "$root/scripts/make-refinement-pair" "$work/pair"
  photo=fine_photo.jpg
  modes=(save-original refine)
fi

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
field() { sed -n "s/^\s*$1: //p" "$2"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A walls cpus peaks
for ((r = 0; r < runs; r++)); do
  for mode in "${modes[@]}"; do
    subsampling=(--subsampling 500)
    [[ $mode == full-resolution ]] && subsampling=()
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -v -o "$work/time" "$bin/kartilo-sift" --base "$work/pair/fine_base.tif" \
      --dataset "$work/pair/$photo" --output "$work/out" "${subsampling[@]}" \
      "--$mode" >"$work/log"
    grep -h "Full-resolution refinement" "$work/log" || true
    wall=$(field "Elapsed (wall clock) time (h:mm:ss or m:ss)" "$work/time" |
      awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(field "User time (seconds)" "$work/time")
    system=$(field "System time (seconds)" "$work/time")
    walls[$mode]+="$wall "
    cpus[$mode]+="$(echo "$user + $system" | bc) "
    peaks[$mode]+="$(field "Maximum resident set size (kbytes)" "$work/time") "
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in "${modes[@]}"; do
  wall=$(printf '%s\n' ${walls[$mode]} | median)
  cpu=$(printf '%s\n' ${cpus[$mode]} | median)
  peak=$(printf '%s\n' ${peaks[$mode]} | sort -n | tail -1)
  printf '%-17s wall %6s s  processor %6s s  peak %7s KB  (median of %d)\n' \
    "--$mode" "$wall" "$cpu" "$peak" "$runs"
  declare "w_${mode//-/_}=$wall" "c_${mode//-/_}=$cpu" "p_${mode//-/_}=$peak"
done
echo "refine / plain: wall $(echo "scale=2; $w_refine / $w_save_original" | bc)," \
  "processor $(echo "scale=2; $c_refine / $c_save_original" | bc)," \
  "peak memory $(echo "scale=2; $p_refine / $p_save_original" | bc)"

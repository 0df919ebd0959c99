#!/usr/bin/env bash
# A batch of 10 photos (the sample photo under ten names) at subsampling 500 through the
# kartilo-sift command line with --jobs 1 and --jobs 2 (or the number given), runs interleaved so that a change in
# the machine's load hits both alike. Prints the median wall time and processor time (user +
# system, GNU time) of each, their ratio, and the load average before and after.
# Usage: bench/kartilo_sift_jobs_bench.sh [runs] [jobs to compare with 1]   (after ./scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KARTILO_BIN:-$root/build/bin}"
runs=${1:-7}
other=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/data/samples/olinda_base."{tif,tfw,prj} "$work/"
datasets=()
for i in $(seq -w 1 10); do
  cp "$root/data/samples/olinda_photo.jpg" "$work/photo$i.jpg"
  datasets+=(--dataset "$work/photo$i.jpg")
done

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

declare -A walls cpus
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; r++)); do
  for jobs in 1 "$other"; do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$bin/kartilo-sift" \
      --base "$work/olinda_base.tif" "${datasets[@]}" --output "$work/out" \
      --subsampling 500 --jobs "$jobs" >"$work/log" || {
      echo "the run with --jobs $jobs failed:" >&2
      tail -20 "$work/log" >&2
      exit 1
    }
    read -r wall user system <"$work/time"
    walls[$jobs]+="$wall "
    cpus[$jobs]+="$(echo "$user + $system" | bc) "
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
for jobs in 1 "$other"; do
  wall=$(printf '%s\n' ${walls[$jobs]} | median)
  cpu=$(printf '%s\n' ${cpus[$jobs]} | median)
  printf -- "--jobs %s: wall %s s, processor %s s (medians of %s; walls: %s)\n" \
    "$jobs" "$wall" "$cpu" "$runs" "${walls[$jobs]% }"
  [[ $jobs == 1 ]] && wall1=$wall || wallOther=$wall
done
echo "jobs $other / jobs 1 (wall): $(echo "scale=2; $wallOther / $wall1" | bc)"

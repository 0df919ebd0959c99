#!/usr/bin/env bash
# 200 photos (the sample photo under 200 names) at subsampling 500: one kartilo-sift run with
# --jobs 2 against kartilo-sift-slurm with 2 array tasks of one processor each (--jobs 1) on a
# one-machine Slurm started here (as the cluster test does), from submission to the end of the
# merge job; then the merge of the two parts' results alone. Prints wall times, photos per
# second, their ratio and the load average before and after. Needs root and Debian's Slurm
# packages (scripts/install-deps).
# Usage: bench/kartilo_sift_shards_bench.sh [photos]   (after ./scripts/build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="${KARTILO_BIN:-$root/build/bin}"
photos=${1:-200}
work=$(mktemp -d /tmp/kartilo-shards-bench-XXXXXX)
source "$root/kartilo-sift/testing/one_machine_slurm.sh"
trap 'stop_one_machine_slurm "$work/slurm"; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
# munged runs as the munge user, which must reach the Slurm folder inside.
chmod 755 "$work"
mkdir -p "$work/slurm" "$work/photos" "$work/one" "$work/cluster" "$work/merged"
start_one_machine_slurm "$work/slurm"
export HOME=$work

cp "$root/data/samples/olinda_base."{tif,tfw,prj} "$work/"
for i in $(seq -w 1 "$photos"); do
  cp "$root/data/samples/olinda_photo.jpg" "$work/photos/photo$i.jpg"
  echo "$work/photos/photo$i.jpg"
done >"$work/photos.txt"

seconds() { date +%s.%N; }
rate() { echo "scale=2; $photos / $1" | bc; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

start=$(seconds)
"$bin/kartilo-sift" --base "$work/olinda_base.tif" --photo-list "$work/photos.txt" \
  --output "$work/one" --jobs 2 >"$work/one.log"
one=$(echo "$(seconds) - $start" | bc)

start=$(seconds)
submitted=$("$bin/kartilo-sift-slurm" --base "$work/olinda_base.tif" \
  --photo-list "$work/photos.txt" --output "$work/cluster" --tasks 2 --jobs 1)
merge=$(sed -n 's/.* and merge job \([0-9]*\)\..*/\1/p' <<<"$submitted")
wait_for_slurm_job "$merge" 3600
cluster=$(echo "$(seconds) - $start" | bc)
grep -q "Merged 2 runs: $photos of $photos images matched." "$work/cluster/slurm/merge.log" || {
  cat "$work/cluster/slurm/"*.log >&2
  exit 1
}
cmp "$work/one/run_report.csv" "$work/cluster/run_report.csv"

start=$(seconds)
"$bin/kartilo-sift" --merge-from "$work/cluster/part-1" --merge-from "$work/cluster/part-2" \
  --output "$work/merged" >/dev/null
merging=$(echo "$(seconds) - $start" | bc)
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

printf 'one run, --jobs 2:              %6.1f s, %s photos/s\n' "$one" "$(rate "$one")"
printf 'kartilo-sift-slurm, 2 tasks:    %6.1f s, %s photos/s (submission to merged results)\n' \
  "$cluster" "$(rate "$cluster")"
echo "throughput slurm / one run: $(echo "scale=2; $one / $cluster" | bc)"
printf 'merge of %s photos alone:      %6.2f s\n' "$photos" "$merging"

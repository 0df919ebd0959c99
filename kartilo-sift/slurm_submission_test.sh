#!/usr/bin/env bash
# A real one-machine Slurm (testing/one_machine_slurm.sh), started and stopped by this test.
# kartilo-sift-slurm submits three photos in two array tasks and a merge job; the
# merged report must equal one kartilo-sift run over the same list. Daemons that cannot start
# fail the test with Slurm's own messages.
# Usage: slurm_submission_test.sh PROGRAM_FOLDER SAMPLES_FOLDER
set -uo pipefail
programs=$1
samples=$2

fail() {
  echo "FAILED: $*"
  exit 1
}
# Like every program of the toolkit, the submission script tells the toolkit's one version.
version=$("$programs/kartilo-sift-slurm" --version) || fail "kartilo-sift-slurm --version: $version"
[[ $version == "kartilo-sift-slurm $("$programs/kartilo-sift" --version | sed 's/.* //')" ]] ||
  fail "kartilo-sift-slurm --version says \"$version\""

source "$(dirname "$0")/testing/one_machine_slurm.sh"
work=$(mktemp -d /tmp/kartilo-slurm-XXXXXX)
trap 'stop_one_machine_slurm "$work"; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
start_one_machine_slurm "$work" || fail "no Slurm to submit to (above)"

# Three photos, the second of other ground, so that a task ends with status 1 and the merge must
# still run.
mkdir -p "$work/photos" "$work/one" "$work/cluster"
cp "$samples/olinda_photo.jpg" "$work/photos/first.jpg"
cp "$samples/../../featmatch/testdata/aero1.jpg" "$work/photos/second.jpg"
cp "$samples/olinda_photo.jpg" "$work/photos/third photo.jpg"
printf '%s\n' "$work/photos/first.jpg" "$work/photos/second.jpg" "$work/photos/third photo.jpg" \
  >"$work/photos.txt"
export HOME=$work
"$programs/kartilo-sift" --base "$samples/olinda_base.tif" --photo-list "$work/photos.txt" \
  --output "$work/one" --jobs 1 >"$work/one.log" 2>&1
[[ $? == 1 ]] || fail "the one-machine run did not end with status 1: $(cat "$work/one.log")"

cd "$work" || fail "no $work"
submitted=$("$programs/kartilo-sift-slurm" --base "$samples/olinda_base.tif" \
  --photo-list photos.txt --output cluster --tasks 2 --jobs 1 --sbatch "--time=10 --mem=400") ||
  fail "kartilo-sift-slurm: $submitted"
echo "$submitted"
merge=$(sed -n 's/.* and merge job \([0-9]*\)\..*/\1/p' <<<"$submitted")
[[ -n $merge ]] || fail "no merge job id in: $submitted"
wait_for_slurm_job "$merge" 300 || fail "the merge job did not end in 300 s: $(squeue)"

for log in cluster/slurm/*.log; do echo "== $log"; cat "$log"; done
grep -q "Merged 2 runs: 2 of 3 images matched." cluster/slurm/merge.log ||
  fail "the merge did not report 2 of 3 images matched"
cmp one/run_report.csv cluster/run_report.csv ||
  fail "the merged report differs from one run's: $(diff one/run_report.csv cluster/run_report.csv)"
features=$(ogrinfo -ro -so cluster/footprints.gpkg footprints | sed -n 's/^Feature Count: //p')
[[ $features == 2 ]] || fail "footprints.gpkg holds $features footprints, not 2"
[[ -s cluster/overview.png ]] || fail "no overview.png"

# A second submission resumes: every photo is done, nothing is matched again.
submitted=$("$programs/kartilo-sift-slurm" --base "$samples/olinda_base.tif" \
  --photo-list photos.txt --output cluster --tasks 2 --jobs 1 --sbatch "--time=10 --mem=400") ||
  fail "kartilo-sift-slurm: $submitted"
merge=$(sed -n 's/.* and merge job \([0-9]*\)\..*/\1/p' <<<"$submitted")
wait_for_slurm_job "$merge" 300 || fail "the merge job did not end in 300 s: $(squeue)"
if grep -h "BaseImage & Image #" cluster/slurm/task-*.log; then fail "the resubmission matched again"; fi
grep -q "Merged 2 runs: 2 of 3 images matched." cluster/slurm/merge.log ||
  fail "the resubmission's merge did not report 2 of 3 images matched"
echo "PASSED"

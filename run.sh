#!/usr/bin/env bash
# Installs what is missing, builds, installs into dist/ and starts the toolkit from there.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps"
"$root/scripts/build"
cmake --install "$root/build" --prefix "$root/dist" >/dev/null
echo "Installed into $root/dist"

cd "$root/dist"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec ./kartilo-sift
fi

# No display: the same georeferencing from the command line, on the bundled sample pair.
run_dir=$(mktemp -d)
mkdir "$run_dir/out"
cp samples/olinda_base.tif samples/olinda_base.tfw samples/olinda_base.prj samples/olinda_photo.jpg "$run_dir/"
echo "No display: georeferencing the sample photo on the sample base image from the command line."
./kartilo-sift --base "$run_dir/olinda_base.tif" --dataset "$run_dir/olinda_photo.jpg" \
  --output "$run_dir/out" --save-original
echo
echo "Files written into $run_dir/out:"
ls -1 "$run_dir/out"

#!/usr/bin/env bash
# The help file with CMake's default generator (Make), in a build folder of its own, and a
# configuration without chmcmd, which skips the help file and keeps everything else.
# Usage: help_file_with_make_test.sh CMAKE SOURCE_DIR
set -uo pipefail
cmake=$1
source=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

if ! "$cmake" -S "$source" -B "$build" -G "Unix Makefiles" -DBUILD_TESTING=OFF \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "FAILED: the project does not configure with Make"
  exit 1
fi
if ! grep -q '^CHMCMD:FILEPATH=/' "$build/CMakeCache.txt"; then
  echo "SKIPPED: chmcmd is missing (package fp-utils)"
  exit 77
fi
if ! "$cmake" --build "$build" --target help_file; then
  echo "FAILED: the help file does not build with Make"
  exit 1
fi
chm="$build/data/help/Kartilo-Toolkit.chm"
if [[ ! -s $chm ]]; then
  echo "FAILED: no help file at $chm"
  exit 1
fi

# A chmcmd that has gone since the last configuration counts as missing.
if ! "$cmake" -DCHMCMD=/nonexistent/chmcmd "$build" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "FAILED: the project does not configure without chmcmd"
  exit 1
fi
if ! grep -q 'the help file Kartilo-Toolkit.chm is skipped' "$build/configure.log"; then
  cat "$build/configure.log"
  echo "FAILED: the configuration does not say that the help file is skipped"
  exit 1
fi
targets=$("$cmake" --build "$build" --target help)
for target in featmatch kartilo-sift skyfetch skyfetch-window kartilo-photogrammetry; do
  if ! grep -qx "\.\.\. $target" <<<"$targets"; then
    echo "FAILED: without chmcmd there is no target $target"
    exit 1
  fi
done
if grep -qx '\.\.\. help_file' <<<"$targets"; then
  echo "FAILED: without chmcmd the help file is still a target"
  exit 1
fi
echo "The help file builds with Make; without chmcmd it is skipped and the programs remain."

#!/usr/bin/env bash
# Builds the Debian package from an existing build into a temporary folder and checks what it
# holds and what it asks for: the installation folder, the commands on PATH, the menu entries,
# icons and manual pages, the configuration as a conffile, and the libraries it depends on.
# Usage: deb_package_test.sh CPACK CPACK_CONFIG INSTALL_FOLDER. Exit status 77: skipped.
set -uo pipefail
cpack=$1
config=$2
folder=$3

for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (package dpkg-dev); the package cannot be built here"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

if ! "$cpack" --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack could not build the package"
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/kartilo-toolkit_*_amd64.deb)
if ((${#debs[@]} != 1)); then
  ls -l "$work/out"
  echo "FAILED: expected one kartilo-toolkit_<version>_amd64.deb, found ${#debs[@]}"
  exit 1
fi
deb=${debs[0]}
echo "Package: $(basename "$deb"), $(du -h "$deb" | cut -f1)"

# "<type><permissions> <path>[ -> <target>]" per entry, from dpkg-deb's listing.
dpkg-deb -c "$deb" | awk '{ type = substr($1, 1, 4); $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, "");
                            print type " " $0 }' >"$work/contents"
has() {
  grep -qxF -- "$1" "$work/contents" || fail "the package lacks \"$1\""
}

for program in featmatch kartilo-sift kartilo-sift-slurm skyfetch skyfetch-window \
  kartilo-photogrammetry; do
  has "-rwx .$folder/$program"
done
has "lrwx ./usr/bin/kartilo-sift-slurm -> $folder/kartilo-sift-slurm"
for program in featmatch kartilo-sift skyfetch kartilo-photogrammetry; do
  has "lrwx ./usr/bin/$program -> $folder/$program"
  has "-rw- ./usr/share/man/man1/$program.1.gz"
done
for form in Kartilo-SIFT.ui Skyfetch.ui Photogrammetry.ui create_gcp.ui donate.ui get_xyz.ui; do
  has "-rw- .$folder/$form"
done
for file in Kartilo-Toolkit.chm kartilo-toolkit.ini GDAL/_GoogleMap.xml GDAL/gdalvrt.xsd \
  GDAL/proj/proj.db samples/olinda_base.tif samples/olinda_photo.jpg; do
  has "-rw- .$folder/$file"
done
for program in kartilo-sift skyfetch kartilo-photogrammetry; do
  has "-rw- ./usr/share/applications/$program.desktop"
done
# The QGIS plugin, in QGIS's folder of system plugins through a link to the installation's.
for file in __init__.py provider.py metadata.txt icon.png; do
  has "-rw- .$folder/qgis-plugins/kartilo_toolkit/$file"
done
has "lrwx ./usr/share/qgis/python/plugins/kartilo_toolkit -> $folder/qgis-plugins/kartilo_toolkit"

for size in 16 24 32 48 64 128 256; do
  has "-rw- ./usr/share/icons/hicolor/${size}x${size}/apps/kartilo-toolkit.png"
done
# Nothing of the build or the tests comes along.
if grep -E '_test|shell_test_program|freak_pair_training|\.a$|/usr/local' "$work/contents"; then
  fail "the package carries files of the build or the tests"
fi

dpkg-deb -x "$deb" "$work/root"
for program in kartilo-sift skyfetch kartilo-photogrammetry; do
  entry="$work/root/usr/share/applications/$program.desktop"
  [[ -f $entry ]] || continue
  if command -v desktop-file-validate >/dev/null; then
    # Hints (several main categories, as asked for) are advice; warnings and errors are not.
    if desktop-file-validate "$entry" | grep -E ': (error|warning):'; then
      fail "$program.desktop does not validate"
    fi
  else
    echo "desktop-file-validate is missing (package desktop-file-utils): entries not validated"
  fi
  grep -qxF "Exec=$folder/$program" "$entry" || fail "$program.desktop does not start $program"
  grep -qxF "Path=$folder" "$entry" || fail "$program.desktop does not work in $folder"
  grep -qxF "Icon=kartilo-toolkit" "$entry" || fail "$program.desktop lacks the toolkit icon"
done
for program in featmatch kartilo-sift skyfetch kartilo-photogrammetry; do
  page="$work/root/usr/share/man/man1/$program.1.gz"
  [[ -f $page ]] || continue
  # A page made from the program's own usage: its name heading and its options.
  zcat "$page" >"$work/$program.1"
  grep -qi "^\.TH \"\?$program" "$work/$program.1" || fail "$program.1 has no title for $program"
  grep -q '^\.SH OPTIONS\|^\.SH DESCRIPTION' "$work/$program.1" ||
    fail "$program.1 describes no options"
done
grep -q -- '\\-\\-base' "$work/kartilo-sift.1" 2>/dev/null ||
  fail "the manual page of kartilo-sift does not list --base"
# Each page comes from its program's usage: the synopsis names an option a run needs (for
# kartilo-photogrammetry, its second form), and no usage line strays into the description.
for synopsis in kartilo-sift:output skyfetch:north kartilo-photogrammetry:opentopodata; do
  program=${synopsis%%:*}
  word=${synopsis#*:}
  [[ -f $work/$program.1 ]] || continue
  sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' "$work/$program.1" | grep -q "$word" ||
    fail "$program.1 lacks the synopsis with --$word"
  if sed -n '/^\.SH DESCRIPTION/,/^\.SH OPTIONS/p' "$work/$program.1" | grep -q -- '\\-\\-'; then
    fail "$program.1 has usage lines in its description"
  fi
done

dpkg-deb -e "$deb" "$work/control"
grep -qxF "$folder/kartilo-toolkit.ini" "$work/control/conffiles" 2>/dev/null ||
  fail "kartilo-toolkit.ini is not a conffile"

[[ $(dpkg-deb -f "$deb" Package) == kartilo-toolkit ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture"
[[ $(dpkg-deb -f "$deb" Suggests) == *qgis* ]] || fail "Suggests does not name qgis"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The libraries the programs link, as dpkg-shlibdeps names them, and what is started by name.
for wanted in 'libgdal[0-9]' 'libproj[0-9]' 'libopencv-core[0-9]' 'libopencv-features2d[0-9]' \
  'libopencv-imgcodecs[0-9]' 'libqt5webenginewidgets5' 'libexiv2-[0-9]' '(^|, )xdg-utils' \
  '(^|, )xchm' 'qt5-image-formats-plugins'; do
  grep -qE -- "$wanted" <<<"$depends" || fail "Depends names nothing matching $wanted"
done

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "The package holds the installation folder, links, menu entries, icons and manual pages."

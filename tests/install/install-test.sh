#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what a user's system gets:
# the layout, the menu entry and AppStream data (validated), the file type, the
# plug-in's lookup file naming the installed program, and the installed program
# itself, which must find its library and languages in the installed tree, and
# the demonstrations with their pictures.
#   install-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$scratch/root" cmake --install "$build" >/dev/null
root="$scratch/root$prefix"
case $prefix in /usr) etc="$scratch/root/etc" ;; *) etc="$root/etc" ;; esac

for f in bin/Visella \
         "$libdir/visella/libaproximation.so.0" \
         share/visella/Languages/English.ini share/visella/Languages/Russian.ini \
         share/visella/Help/help.css share/visella/Help/English/index.html \
         share/visella/Help/Russian/getting-started.html \
         share/visella/Images/0.dsc share/visella/Images/6.dsc share/visella/Images/blemishes.jpg \
         share/visella/Images/SOURCES \
         share/applications/visella.desktop \
         share/icons/hicolor/scalable/apps/visella.svg \
         share/icons/hicolor/16x16/apps/visella.png share/icons/hicolor/256x256/apps/visella.png \
         share/mime/packages/visella-kvi.xml \
         share/metainfo/com.korvane.Visella.metainfo.xml \
         share/doc/visella/copyright share/doc/visella/changelog.gz \
         "$libdir/visella/VisellaPlugin.8bf"; do
    [ -e "$root/$f" ] || fail "$f is not installed"
done
# The GIMP plug-in goes into GIMP's own folder, whatever the prefix.
gimp_plugin="$scratch/root$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins/visella-gimp/visella-gimp"
[ -x "$gimp_plugin" ] || fail "the GIMP plug-in is not installed as $gimp_plugin"
[ -L "$root/$libdir/visella/libaproximation.so.0" ] || fail "libaproximation.so.0 is not the SONAME link"
# The PNG header's width and height, big-endian at byte 16.
size=$(od -An -tu1 -j16 -N8 "$root/share/icons/hicolor/48x48/apps/visella.png" | tr -s ' ')
[ "$size" = " 0 0 0 48 0 0 0 48" ] || fail "the 48 px icon's header says$size"
lookup="$etc/xdg/Korvane/Photo Zevarar/Visella"
[ -f "$lookup" ] || fail "the plug-in's lookup file is missing"
[ "$(cat "$lookup")" = "$prefix/bin/Visella" ] || fail "the lookup file names $(cat "$lookup")"

desktop-file-validate "$root/share/applications/visella.desktop"
appstreamcli validate --no-net --explain "$root/share/metainfo/com.korvane.Visella.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$root/share/metainfo/com.korvane.Visella.metainfo.xml"
grep -q '<glob pattern="\*\.kvi"/>' "$root/share/mime/packages/visella-kvi.xml"

# The installed program, with the build tree out of its reach: the tree is
# moved, and no library may come from the build folder.
mv "$scratch/root" "$scratch/moved"
root="$scratch/moved$prefix"
program="$root/bin/Visella"
unset LD_LIBRARY_PATH
if ldd "$program" | grep -F "$build"; then fail "the program loads libraries from the build tree"; fi
found=$(ldd "$program" | sed -n 's/^[[:space:]]*libaproximation\.so\.0 => \(.*\) (0x.*/\1/p')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$root/$libdir/visella/libaproximation.so.0")" ] ||
    fail "libaproximation.so.0 is not found in the installed tree: ${found:-not found}"
[ "$("$program" --version)" = "Visella $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
    fail "--version prints $("$program" --version)"
# --help speaks the environment's language, from the installed language files.
LC_ALL= LC_MESSAGES= LANG=en_US.UTF-8 "$program" --help | grep -q "^Usage: Visella" ||
    fail "the English help is missing"
LC_ALL= LC_MESSAGES= LANG=ru_RU.UTF-8 "$program" --help | grep -q "^Использование: Visella" ||
    fail "the Russian help is missing: the installed languages were not found"
# It starts and shows a picture offscreen (still running when stopped).
cp "$root/share/icons/hicolor/64x64/apps/visella.png" "$scratch/picture.png"
set +e
QT_QPA_PLATFORM=offscreen timeout 8 "$program" "$scratch/picture.png" >"$scratch/run.log" 2>&1
rc=$?
set -e
[ $rc -eq 124 ] || { cat "$scratch/run.log"; fail "the installed program ended with $rc"; }
echo "install test: passed"

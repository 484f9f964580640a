#!/bin/bash
# Builds the packages of the program: a .deb, an .rpm and an AppImage
# directory, in <build>/paquets. Each package's program carries its kind
# ("deb", "rpm", "appimage"), which it reports to its update feed.
#   scripts/empaqueter.sh [build directory]     # default: build-release
# The default build is configured first as the README's run command does.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
if [ "$build" = build-release ] && [ ! -f build-release/CMakeCache.txt ]; then scripts/construire-release.sh; fi
cmake --build "$build" --target pondhaven marquer_genre empaquetage -j"$(nproc)"
id=$(sed -n 's/^PONDHAVEN_IDENTIFIANT:STRING=//p' "$build/CMakeCache.txt")

rm -rf "$build/paquets"
(cd "$build" && cpack -G "DEB;RPM")

# The AppImage directory: the installed tree under usr/, the launcher and
# the icon at its root, the program marked "appimage".
appdir=$build/paquets/Pondhaven.AppDir
cmake --install "$build" --prefix "$appdir/usr" --strip >/dev/null
install -m 755 empaquetage/AppRun "$appdir/AppRun"
cp "$appdir/usr/share/applications/$id.desktop" "$appdir/$id.desktop"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/$id.png" "$appdir/$id.png"
ln -s "$id.png" "$appdir/.DirIcon"
"$build/src/maj/marquer_genre" "$appdir/usr/bin/pondhaven" appimage
ls -l "$build"/paquets/*.deb "$build"/paquets/*.rpm
echo "AppImage directory: $appdir"

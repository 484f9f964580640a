#!/bin/bash
# Builds the packages of the program: a .deb, an .rpm and an AppImage
# directory, in <build>/paquets. Each package's program carries its kind
# ("deb", "rpm", "appimage"), which it reports to its update feed.
#   scripts/empaqueter.sh [--demonstration] [build directory]     # default: build-release
# The default build is configured first as the README's run command does.
# A build that embeds the demonstration pages (pages-demo/) in place of the
# dashboard makes packages only with --demonstration, which allows them (it
# changes nothing for a build of the dashboard); they then say what they are
# (a version ending in "~demo", a line in their description).
set -euo pipefail
cd "$(dirname "$0")/.."
demonstration=
if [ "${1:-}" = --demonstration ]; then
  demonstration=1
  shift
fi
case "${1:-}" in -*)
  echo "usage: scripts/empaqueter.sh [--demonstration] [build directory]" >&2
  exit 2
  ;;
esac
build=${1:-build-release}
if [ "$build" = build-release ] && [ ! -f build-release/CMakeCache.txt ]; then scripts/construire-release.sh; fi
reglage() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# A build configured before the setting existed is configured again.
[ -n "$(reglage PONDHAVEN_PAGES_DEMONSTRATION)" ] || cmake "$build" >/dev/null
pages=$(reglage PONDHAVEN_PAGES)
if [ "$(reglage PONDHAVEN_PAGES_DEMONSTRATION)" = ON ] && [ -z "$demonstration" ]; then
  cat >&2 <<TEXTE
scripts/empaqueter.sh: $build embeds the demonstration pages, not the dashboard:
  PONDHAVEN_PAGES=$pages
Its packages would install a demonstration in place of the product: none made.
  - Release packages: build the dashboard and point PONDHAVEN_PAGES at its
    bundle, then package again:
      cmake -DPONDHAVEN_PAGES=/path/to/the/dashboard/dist $build
  - Demonstration packages (version ending in ~demo, marked in their
    description): ask for them:
      scripts/empaqueter.sh --demonstration $build
TEXTE
  exit 1
fi
cmake --build "$build" --target pondhaven marquer_genre empaquetage -j"$(nproc)"
id=$(reglage PONDHAVEN_IDENTIFIANT)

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
if [ "$(reglage PONDHAVEN_PAGES_DEMONSTRATION)" = ON ]; then
  echo "These are demonstration packages: they hold pages-demo/, not the dashboard."
fi

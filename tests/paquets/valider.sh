#!/bin/bash
# Checks the packages that scripts/empaqueter.sh made in <build>/paquets:
# the launcher, the AppStream metadata, lintian on the .deb and rpmlint on
# the .rpm, the manual pages (English, and French as its translation); the
# committed icons are the drawing's; packages of the demonstration pages say
# so, and scripts/empaqueter.sh refuses to make them unless asked; the .deb
# and the .rpm, installed into throw-away roots by dpkg and rpm, hold every
# file a desktop needs and leave nothing behind when removed; the AppImage
# directory is complete.
#   tests/paquets/valider.sh <build directory>
set -euo pipefail
ici=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$ici/../.." && pwd)
build=$(cd "${1:?usage: valider.sh <build directory>}" && pwd)
paquets=$build/paquets
id=$(sed -n 's/^PONDHAVEN_IDENTIFIANT:STRING=//p' "$build/CMakeCache.txt")
deb=$(echo "$paquets"/*.deb)
rpm=$(echo "$paquets"/*.rpm)
[ -f "$deb" ] && [ -f "$rpm" ] || { echo "no .deb or no .rpm in $paquets" >&2; exit 1; }
travail=$(mktemp -d /tmp/pondhaven-paquets.XXXXXX)
trap 'rm -rf "$travail"' EXIT
echec() { echo "ECHEC : $*" >&2; exit 1; }
fichiers_sous() { if [ -d "$1" ]; then find "$1" -type f | wc -l; else echo 0; fi; }

echo "== desktop-file-validate"
desktop-file-validate "$build/empaquetage/$id.desktop"
echo "== appstreamcli validate --pedantic --no-net"
appstreamcli validate --pedantic --no-net "$build/empaquetage/$id.metainfo.xml"
echo "== lintian"
# Errors and warnings fail; the informational tags are printed.
lintian --fail-on error,warning --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { lintian "$deb"; echec "lintian"; }
echo "== rpmlint"
rpmlint --config "$source_dir/empaquetage/rpmlint.toml" "$rpm" || echec "rpmlint"
echo "== man"
for page in pondhaven.1 fr/pondhaven.1; do
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$build/empaquetage/$page" 2>&1 >/dev/null |
    tee "$travail/man.log"
  [ ! -s "$travail/man.log" ] || echec "the manual page $page has warnings"
done
grep -qx '.SH NAME' "$build/empaquetage/pondhaven.1" || echec "the manual page of man1 is not the English one"
grep -qx '.SH NOM' "$build/empaquetage/fr/pondhaven.1" || echec "the manual page of fr/man1 is not the French one"

echo "== demonstration or release"
version_deb=$(dpkg-deb -f "$deb" Version)
version_rpm=$(rpm -qp --qf '%{VERSION}' "$rpm" 2>/dev/null)
description_deb=$(dpkg-deb -f "$deb" Description)
description_rpm=$(rpm -qp --qf '%{DESCRIPTION}' "$rpm" 2>/dev/null)
metainfo=$build/empaquetage/$id.metainfo.xml
if [ "$(sed -n 's/^PONDHAVEN_PAGES_DEMONSTRATION:INTERNAL=//p' "$build/CMakeCache.txt")" = ON ]; then
  for v in "$version_deb" "$version_rpm"; do
    [[ "$v" == *"~demo" ]] || echec "a package of the demonstration pages has the version $v"
  done
  for d in "$description_deb" "$description_rpm" "$(cat "$metainfo")"; do
    grep -q "demonstration pages of the program" <<<"$d" || echec "a description does not say that these are demonstration pages"
  done
  grep -q "/captures/demonstration.png<" "$metainfo" || echec "the AppStream screenshot is not the demonstration's"
  # Asked without --demonstration, the packaging stops before anything is
  # built, says why, names the setting, and leaves the packages alone.
  empreintes() { sha256sum "$deb" "$rpm"; }
  avant=$(empreintes)
  if "$source_dir/scripts/empaqueter.sh" "$build" >"$travail/refus.log" 2>&1; then
    echec "scripts/empaqueter.sh made packages of the demonstration pages without --demonstration"
  fi
  grep -q "^  PONDHAVEN_PAGES=" "$travail/refus.log" || { cat "$travail/refus.log"; echec "the refusal does not name PONDHAVEN_PAGES"; }
  grep -q "empaqueter.sh --demonstration" "$travail/refus.log" || echec "the refusal does not say how to ask for a demonstration"
  [ "$(empreintes)" = "$avant" ] || echec "the refused packaging changed the packages"
else
  for v in "$version_deb" "$version_rpm"; do
    [[ "$v" != *demo* ]] || echec "a package of the dashboard has the version $v"
  done
  for d in "$description_deb" "$description_rpm" "$(cat "$metainfo")"; do
    ! grep -qi "demonstration" <<<"$d" || echec "a package of the dashboard says it is a demonstration"
  done
  grep -q "/captures/principale.png<" "$metainfo" || echec "the AppStream screenshot is not the dashboard's"
fi
echo "== rpm relocations"
# The launcher, the icons and the link handler are looked for under /usr.
[ "$(rpm -qp --qf '%{PREFIXES}' "$rpm" 2>/dev/null)" = "(none)" ] || echec "the .rpm is relocatable"

echo "== committed icons against the drawing"
"$source_dir/icons/generer.sh" "$travail/icones"
for f in 32x32.png 128x128.png 128x128@2x.png; do
  difference=$(compare -metric AE "$source_dir/icons/$f" "$travail/icones/$f" null: 2>&1 || true)
  [ "$difference" = 0 ] || echec "icons/$f differs from icons/pondhaven.svg ($difference pixels): run icons/generer.sh"
done

# What every package installs, under /usr.
attendus=(
  bin/pondhaven
  "share/applications/$id.desktop"
  "share/metainfo/$id.metainfo.xml"
  share/man/man1/pondhaven.1.gz
  share/man/fr/man1/pondhaven.1.gz
  share/doc/pondhaven/copyright
  "share/icons/hicolor/scalable/apps/$id.svg"
)
for taille in 16 22 24 32 48 64 128 256 512; do attendus+=("share/icons/hicolor/${taille}x${taille}/apps/$id.png"); done
verifier_arbre() {
  local racine=$1 genre=$2
  for f in "${attendus[@]}"; do [ -f "$racine/usr/$f" ] || echec "$genre: /usr/$f missing"; done
  [ -x "$racine/usr/bin/pondhaven" ] || echec "$genre: /usr/bin/pondhaven is not executable"
  grep -qx "StartupWMClass=$id" "$racine/usr/share/applications/$id.desktop" || echec "$genre: launcher without StartupWMClass=$id"
  for taille in 16 22 24 32 48 64 128 256 512; do
    local dimensions
    dimensions=$(identify -format '%wx%h' "$racine/usr/share/icons/hicolor/${taille}x${taille}/apps/$id.png")
    [ "$dimensions" = "${taille}x${taille}" ] || echec "$genre: the ${taille}x${taille} icon is $dimensions"
  done
}

echo "== .deb installed into a throw-away root with dpkg"
r=$travail/racine-deb
mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates"
# The root holds no system of its own: its package database is this
# machine's, so dpkg checks the dependencies against what is installed here.
# (with empty file lists: the root holds none of their files).
cp /var/lib/dpkg/status "$r/var/lib/dpkg/status"
(cd /var/lib/dpkg/info && for f in *.list; do : >"$r/var/lib/dpkg/info/$f"; done)
touch "$r/var/lib/dpkg/available"
dpkg --root="$r" --force-script-chrootless -i "$deb" >/dev/null
dpkg-query --root="$r" -W -f='${Status}\n' pondhaven | grep -qx 'install ok installed' || echec ".deb not installed"
verifier_arbre "$r" deb
dpkg-query --root="$r" -L pondhaven | grep -q "^/usr/bin/pondhaven$" || echec ".deb: dpkg does not list /usr/bin/pondhaven"
dpkg --root="$r" --force-script-chrootless -r pondhaven >/dev/null
restes=$(fichiers_sous "$r/usr")
[ "$restes" = 0 ] || echec ".deb removed but $restes files are left under /usr"

echo "== .rpm installed into a throw-away root with rpm"
r=$travail/racine-rpm
mkdir -p "$r"
rpm --root "$r" --initdb
rpm --root "$r" -i --nodeps "$rpm"
rpm --root "$r" -q pondhaven >/dev/null || echec ".rpm not installed"
verifier_arbre "$r" rpm
rpm --root "$r" -e pondhaven
restes=$(fichiers_sous "$r/usr")
[ "$restes" = 0 ] || echec ".rpm removed but $restes files are left under /usr"

echo "== AppImage directory"
a=$paquets/Pondhaven.AppDir
verifier_arbre "$a" AppDir
[ -x "$a/AppRun" ] || echec "AppDir: AppRun missing"
desktop-file-validate "$a/$id.desktop"
[ -f "$a/$id.png" ] && [ -L "$a/.DirIcon" ] || echec "AppDir: icon missing at the root"
echo "packages valid: $(basename "$deb"), $(basename "$rpm"), $(basename "$a")"

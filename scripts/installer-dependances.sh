#!/bin/bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
paquets=(
  # build
  build-essential cmake pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  libarchive-dev libsodium-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  # packages: the icon theme drawn from its SVG, the .deb and .rpm and their checks
  librsvg2-bin dpkg-dev rpm lintian rpmlint appstream desktop-file-utils hicolor-icon-theme
  # run time
  libayatana-appindicator3-1 xdg-utils desktop-file-utils
  # tests: a throw-away desktop with real services
  minisign xvfb xdotool xclip wmctrl x11-utils openbox dbus dbus-x11 gnome-keyring
  python3 python3-dbusmock python3-gi gir1.2-gtk-3.0 webkit2gtk-driver imagemagick procps
  python3-html5lib
  # the demonstration pages in French and English: locales compiled by the test (localedef)
  locales
  # update install tests: tiny rpm packages built and installed into a throw-away root
  rpm
  # fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the formatting check (scripts/verifier-format.sh): this exact version
  clang-format-14
  dunst
)
export DEBIAN_FRONTEND=noninteractive
manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
if [ ${#manquants[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi

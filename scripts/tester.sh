#!/bin/bash
# Builds and runs every test: the unit tests in a sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), then the whole suite
# (unit, service and end-to-end tests) in a test build of the real program.
# Each stage prints its duration ("== temps : <stage> : <n> s"), and the
# run ends with the table of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
racine=$PWD
jobs=$(nproc)
# End-to-end files side by side: each is mostly waiting (servers, timers,
# WebKit's processes), half the processors, from 4 to 6 at a time.
jobs_e2e=$((jobs / 2))
[ "$jobs_e2e" -ge 4 ] || jobs_e2e=4
[ "$jobs_e2e" -le 6 ] || jobs_e2e=6

# Every build goes through ccache (CMakeLists.txt sets it as the compiler
# launcher, the fuzz build's clang included). Paths under the base
# directory are hashed relative to the build folder, and the working
# directory is left out of the hash of a compilation with debug
# information, so that a clone of the tree at another path reuses what an
# earlier run compiled: a second run compiles only what changed.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$racine}
export CCACHE_NOHASHDIR=1

debut_tests=$(date +%s)
durees=()
etape_en_cours=
debut_etape=0
# Hits and misses of this run's compilations (the cache's counters are
# read at the start and at the end).
compteurs_ccache() {
  ccache --print-stats 2>/dev/null | awk '/^(direct_cache_hit|preprocessed_cache_hit|cache_miss)\t/ {n[$1] = $2}
    END {printf "%d %d\n", n["direct_cache_hit"] + n["preprocessed_cache_hit"], n["cache_miss"]}' || echo "0 0"
}
read -r succes_avant echecs_avant < <(compteurs_ccache)
bilan() {
  local rc=$?
  if [ -n "$etape_en_cours" ]; then
    durees+=("$(printf '%-30s %5d s  ECHEC' "$etape_en_cours" "$(($(date +%s) - debut_etape))")")
  fi
  echo "== durees des etapes (total $(($(date +%s) - debut_tests)) s)"
  for ligne in "${durees[@]}"; do echo "   $ligne"; done
  local succes echecs
  read -r succes echecs < <(compteurs_ccache)
  echo "== ccache : $((succes - succes_avant)) compilations reprises du cache, $((echecs - echecs_avant)) compilees"
  return $rc
}
trap bilan EXIT
# etape <name> <command...>: runs the command (a failure ends the run, as
# everywhere in this script), then prints how long it took.
etape() {
  etape_en_cours=$1
  shift
  debut_etape=$(date +%s)
  echo "== etape : $etape_en_cours"
  "$@"
  local duree=$(($(date +%s) - debut_etape))
  durees+=("$(printf '%-30s %5d s' "$etape_en_cours" "$duree")")
  echo "== temps : $etape_en_cours : $duree s"
  etape_en_cours=
}

etape dependances scripts/installer-dependances.sh

# Every C++ file formatted as .clang-format says (clang-format 14).
etape format scripts/verifier-format.sh

# Unit tests under the sanitizers: rules only, no toolkit. The kill test of
# the file writes (label arret-brutal) runs in the test build below, where a
# process starts in a fraction of the time.
# The three presets of CMakePresets.json are built here, warnings as errors.
etape sanitizer-configuration cmake --preset sanitizer
etape sanitizer-construction cmake --build --preset sanitizer -j"$jobs"
etape sanitizer-tests ctest --preset sanitizer -j"$jobs"

# Every parser of outside input, fuzzed briefly from its committed corpus
# (a known crash input in a corpus fails the run at once).
etape fuzz scripts/fuzz.sh 20

# The program exactly as the README's run command builds it (release
# configuration, same options), so a build break there cannot go unseen.
etape release-construction scripts/construire-release.sh -DPONDHAVEN_WERROR=ON
# ...and it starts, shows a window, stays alone and ends cleanly on SIGTERM.
etape release-fumee tests/e2e/environnement.sh tests/e2e/fumee_release.sh "$PWD/build-release/src/main/pondhaven"
# Its packages (.deb, .rpm, AppImage directory), through every validator,
# installed into throw-away roots and removed again. The test build's
# packages are installed and run by the end-to-end tests below.
# Without a dashboard bundle, the demonstration packages.
etape release-paquets scripts/empaqueter.sh --demonstration build-release
etape release-paquets-validation tests/paquets/valider.sh build-release

# The test build differs from the shipped program only in build-time
# constants: its page bundle, its update key, its test authority, and
# --automation for WebDriver.
configurer_dev() {
  tests/outils/cle_essai.sh build-dev
  # The test authority of the HTTPS servers the tests start, trusted by the
  # test build in addition to the system's roots.
  tests/outils/ca_essai.sh build-dev
  cmake --preset dev -DPONDHAVEN_PAGES="$PWD/tests/e2e/pages" -DPONDHAVEN_CLE_MAJ="$(base64 -w0 build-dev/cle-essai.pub)" \
    -DPONDHAVEN_CA_ESSAI="$PWD/build-dev/ca-essai.pem"
}
etape dev-configuration configurer_dev
# The dev preset builds the program and the tests that need the real
# toolkit, bus and peers (the unit tests ran above under the sanitizers).
etape dev-construction cmake --build --preset dev -j"$jobs"
etape dev-tests ctest --preset dev -j"$jobs_e2e"

# The whole program under ASan, LeakSanitizer and UBSan, on the end-to-end
# files of its exit and restart, the command channel and its gate, the
# token commands, the quit guard, the update and interface watches, and the
# toolkit glue pages drive most: menus, page tray icons and the shell's own
# icon across a tray service's restart, images, paths and web views, the
# demonstration page, and every command of the page permission set once.
etape sanitizer-programme-e2e scripts/e2e-sanitizers.sh -j"$jobs_e2e" test_socle.py test_services_page.py \
  test_garde.py test_veille_interface.py test_maj.py test_maj_distille.py test_menus.py test_tray_page.py \
  test_tray.py test_images.py test_chemins_vues.py test_demonstration.py test_permissions.py

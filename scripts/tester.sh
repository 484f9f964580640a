#!/bin/bash
# Builds and runs every test: the unit tests in a sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), then the whole suite
# (unit, service and end-to-end tests) in a test build of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/installer-dependances.sh
jobs=$(nproc)

# Unit tests under the sanitizers: rules only, no toolkit. The kill test of
# the file writes (label arret-brutal) runs in the test build below, where a
# process starts in a fraction of the time.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPONDHAVEN_SANITIZE=ON -DPONDHAVEN_SANS_GTK=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE arret-brutal

# Every parser of outside input, fuzzed briefly from its committed corpus
# (a known crash input in a corpus fails the run at once).
scripts/fuzz.sh 20

# The program exactly as the README's run command builds it (release
# configuration, same options), so a build break there cannot go unseen.
scripts/construire-release.sh
# ...and it starts, shows a window, stays alone and ends cleanly on SIGTERM.
tests/e2e/environnement.sh tests/e2e/fumee_release.sh "$PWD/build-release/src/main/pondhaven"

# The test build differs from the shipped program only in build-time
# constants: its page bundle, its update key, and --automation for WebDriver.
mkdir -p build-essai
cle_essai=build-essai/cle-essai
if [ ! -f "$cle_essai.pub" ]; then
  rm -f "$cle_essai.key"
  minisign -G -W -p "$cle_essai.pub" -s "$cle_essai.key" >/dev/null
fi
cmake -S . -B build-essai -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONDHAVEN_AUTOMATISATION=ON \
  -DPONDHAVEN_PAGES="$PWD/tests/e2e/pages" -DPONDHAVEN_CLE_MAJ="$(base64 -w0 "$cle_essai.pub")"
# The unit tests already ran above; this build adds the program and the tests
# that need the real toolkit, bus and peers.
cmake --build build-essai -j"$jobs" --target pondhaven test_services test_entree_bureau test_arret_brutal
ctest --test-dir build-essai --output-on-failure -j1 --timeout 900 -L 'e2e|services|arret-brutal' 

#!/bin/bash
# Builds and runs every test: the unit tests in a sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), then the whole suite
# (unit, service and end-to-end tests) in a test build of the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/installer-dependances.sh
jobs=$(nproc)

# Every C++ file formatted as .clang-format says (clang-format 14).
scripts/verifier-format.sh

# Unit tests under the sanitizers: rules only, no toolkit. The kill test of
# the file writes (label arret-brutal) runs in the test build below, where a
# process starts in a fraction of the time.
# The three presets of CMakePresets.json are built here, warnings as errors.
cmake --preset sanitizer
cmake --build --preset sanitizer -j"$jobs"
ctest --preset sanitizer -j"$jobs"

# Every parser of outside input, fuzzed briefly from its committed corpus
# (a known crash input in a corpus fails the run at once).
scripts/fuzz.sh 20

# The program exactly as the README's run command builds it (release
# configuration, same options), so a build break there cannot go unseen.
scripts/construire-release.sh -DPONDHAVEN_WERROR=ON
# ...and it starts, shows a window, stays alone and ends cleanly on SIGTERM.
tests/e2e/environnement.sh tests/e2e/fumee_release.sh "$PWD/build-release/src/main/pondhaven"
# Its packages (.deb, .rpm, AppImage directory), through every validator,
# installed into throw-away roots and removed again. The test build's
# packages are installed and run by the end-to-end tests below.
scripts/empaqueter.sh --demonstration build-release  # without a dashboard bundle, the demonstration packages
tests/paquets/valider.sh build-release

# The test build differs from the shipped program only in build-time
# constants: its page bundle, its update key, its test authority, and
# --automation for WebDriver.
mkdir -p build-dev
cle_essai=build-dev/cle-essai
if [ ! -f "$cle_essai.pub" ]; then
  rm -f "$cle_essai.key"
  minisign -G -W -p "$cle_essai.pub" -s "$cle_essai.key" >/dev/null
fi
# The test authority of the HTTPS servers the tests start, trusted by the
# test build in addition to the system's roots.
tests/outils/ca_essai.sh build-dev
cmake --preset dev -DPONDHAVEN_PAGES="$PWD/tests/e2e/pages" -DPONDHAVEN_CLE_MAJ="$(base64 -w0 "$cle_essai.pub")" \
  -DPONDHAVEN_CA_ESSAI="$PWD/build-dev/ca-essai.pem"
# The dev preset builds the program and the tests that need the real
# toolkit, bus and peers (the unit tests ran above under the sanitizers).
cmake --build --preset dev -j"$jobs"
ctest --preset dev

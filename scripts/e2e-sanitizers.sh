#!/bin/bash
# The end-to-end suite on the whole program built with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer (preset sanitizer-programme,
# in build-asan-programme). The shell's process is instrumented; WebKit's
# web and network processes are programs of the system and are not.
#
#   scripts/e2e-sanitizers.sh [-jN] [test file...]
#
# Without a file, every end-to-end file (tests/e2e/test_*.py); with files
# (e.g. test_socle.py test_garde.py), those only. -jN runs N files side by
# side (default 2).
#
# Every report of AddressSanitizer and LeakSanitizer, from any process of
# the build (the program, its restarted copies, the tool that marks
# copies), is written to build-asan-programme/rapports/asan.<pid> instead of
# the program's standard error, which the tests read; the standard error of
# the programs WebDriver starts is copied there too (stderr.<pid>), for
# UndefinedBehaviorSanitizer's reports. The run fails when any report names
# a fault, and prints it. Leaks are looked for at every exit of the
# program; the suppressions of tests/e2e/suppressions-lsan.txt cover only
# the caches the libraries keep until exit, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
racine=$PWD
build=$racine/build-asan-programme
paralleles=2
if [[ "${1:-}" =~ ^-j([0-9]+)$ ]]; then
  paralleles=${BASH_REMATCH[1]}
  shift
fi
filtre=
for f in "$@"; do
  nom=$(basename "$f" .py)
  if [ ! -f "tests/e2e/$nom.py" ]; then
    echo "e2e-sanitizers: pas de fichier tests/e2e/$nom.py" >&2
    exit 2
  fi
  filtre+="${filtre:+|}$nom"
done

# As the test build: its update key and its test authority.
tests/outils/cle_essai.sh "$build"
tests/outils/ca_essai.sh "$build"
cmake --preset sanitizer-programme -DPONDHAVEN_CLE_MAJ="$(base64 -w0 "$build/cle-essai.pub")" \
  -DPONDHAVEN_CA_ESSAI="$build/ca-essai.pem" >/dev/null
cmake --build --preset sanitizer-programme -j"$(nproc)"

rapports=$build/rapports
rm -rf "$rapports"
mkdir -p "$rapports"
# fast_unwind_on_malloc=0: the libraries of the toolkit are built without
# frame pointers, and the fast unwinder stops in them; the full stacks are
# what the suppressions match. exitcode=0 with abort_on_error=1: a memory
# error or undefined behaviour still aborts the program at once, but a leak
# found at exit leaves the exit status as the program set it, so that the
# tests still check it; the leaks are judged from the reports below.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:exitcode=0:abort_on_error=1:log_path=$rapports/asan"
export LSAN_OPTIONS="suppressions=$racine/tests/e2e/suppressions-lsan.txt:print_suppressions=0"
# UBSan, beside ASan, writes to standard error whatever log_path says: the
# programs that the tests start through tests/e2e/enveloppe.sh copy theirs
# into the reports' folder (PONDHAVEN_E2E_RAPPORTS); any other copy aborts
# on its first fault, which its test's exit status check sees.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
export PONDHAVEN_E2E_RAPPORTS=$rapports

rc=0
ctest --test-dir "$build" -L e2e ${filtre:+-R "^e2e_($filtre)\$"} --output-on-failure --timeout 1800 -j"$paralleles" || rc=$?

# What the reports name as faults (see tests/e2e/rapports_sanitizers.py).
shopt -s nullglob
lus=("$rapports"/*)
if [ ${#lus[@]} -gt 0 ] && ! /usr/bin/python3 tests/e2e/rapports_sanitizers.py "${lus[@]}"; then
  echo "e2e-sanitizers: les sanitizers ont trouve des fautes (rapports dans $rapports)" >&2
  rc=1
fi
[ $rc -ne 0 ] || echo "e2e-sanitizers: aucune faute dans les rapports des sanitizers"
exit $rc

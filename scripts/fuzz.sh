#!/bin/bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each one for the given
# number of seconds, one after the other, starting from a copy of its seed
# corpus fuzz/corpus/<target>/. Prints per target the executions and the
# coverage libFuzzer reached (cov: edges, ft: features) and fails when any
# target crashes, leaks, breaks a property or times out on an input.
#
#   scripts/fuzz.sh [--enrichir] [seconds-per-target] [target...]
#
# Default: 600 seconds per target, every target. "scripts/fuzz.sh 20" is the
# brief mode for continuous integration. The targets run side by side,
# PONDHAVEN_FUZZ_JOBS at a time (default: half the processors), each on one
# processor for its whole time: the same work as one after the other. --enrichir merges into the
# committed corpora the inputs that add coverage (libFuzzer's -merge=1);
# otherwise the committed corpora are only read.
#
# A failing input is left in build-fuzz/artefacts/<target>/; reproduce with
#   build-fuzz/fuzz/fuzz_<target> <file>
# and, once understood, keep it as fuzz/corpus/<target>/regression-<name>.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
construction=${PONDHAVEN_FUZZ_BUILD:-$racine/build-fuzz}
enrichir=0
if [ "${1:-}" = "--enrichir" ]; then
  enrichir=1
  shift
fi
duree=${1:-600}
shift || true
toutes=(json semver etat manifeste fenetre lien passerelle portee pages minisign deplier deplier_tar ipc commandes tete_http images entree_bureau)
if [ $# -gt 0 ]; then cibles=("$@"); else cibles=("${toutes[@]}"); fi
if ! [[ "$duree" =~ ^[0-9]+$ ]] || [ "$duree" -lt 1 ]; then
  echo "usage: $0 [--enrichir] [seconds-per-target] [target...]" >&2
  exit 2
fi
for c in "${cibles[@]}"; do
  if [ ! -d "$racine/fuzz/corpus/$c" ]; then
    echo "cible inconnue : $c (connues : ${toutes[*]})" >&2
    exit 2
  fi
done

debut_total=$(date +%s)

# Optimised but with assertions (no NDEBUG), so that the JSON library's
# own checks stay on.
# Configured every time (it is quick), so a target added since the last
# run is known to the build.
CC=clang CXX=clang++ cmake -S "$racine" -B "$construction" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
  -DPONDHAVEN_FUZZ=ON -DPONDHAVEN_SANS_GTK=ON -DPONDHAVEN_TESTS=OFF -DPONDHAVEN_WERROR=ON >/dev/null
cmake --build "$construction" -j"$(nproc)" --target $(printf 'fuzz_%s ' "${cibles[@]}") >/dev/null
fin_construction=$(date +%s)

travail=$(mktemp -d "${TMPDIR:-/tmp}/pondhaven-fuzz-XXXXXX")
trap 'rm -rf "$travail"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its run, then its merge into the committed corpus when
# asked. The exit status is kept in <target>.rc for the table below.
fuzzer() {
  local c=$1 rc=0
  local programme="$construction/fuzz/fuzz_$c" corpus="$travail/corpus-$c"
  local artefacts="$construction/artefacts/$c" journal="$construction/artefacts/$c.log"
  mkdir -p "$corpus" "$artefacts"
  cp -r "$racine/fuzz/corpus/$c/." "$corpus/"
  "$programme" -max_total_time="$duree" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artefacts/" "$corpus" >"$journal" 2>&1 || rc=$?
  if [ $enrichir -eq 1 ] && [ $rc -eq 0 ]; then
    "$programme" -merge=1 "$racine/fuzz/corpus/$c" "$corpus" >>"$journal" 2>&1 || rc=$?
  fi
  echo $rc >"$travail/$c.rc"
}

paralleles=${PONDHAVEN_FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[[ "$paralleles" =~ ^[0-9]+$ ]] && [ "$paralleles" -ge 1 ] || paralleles=1
en_cours=0
for c in "${cibles[@]}"; do
  if [ $en_cours -ge "$paralleles" ]; then
    wait -n || true
    en_cours=$((en_cours - 1))
  fi
  fuzzer "$c" &
  en_cours=$((en_cours + 1))
done
wait

echecs=()
printf '%-12s %12s %8s %8s %8s  %s\n' cible executions cov ft corpus resultat
for c in "${cibles[@]}"; do
  artefacts="$construction/artefacts/$c"
  journal="$artefacts.log"
  rc=$(cat "$travail/$c.rc" 2>/dev/null || echo "?")
  derniere=$(grep -E '(DONE|pulse|NEW|REDUCE|INITED).*cov: ' "$journal" | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$derniere")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$derniere")
  taille=$(sed -nE 's/.* corp: ([0-9]+\/[0-9]+[a-zA-Z]*).*/\1/p' <<<"$derniere")
  executions=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$journal" | tail -n 1)
  if [ "$rc" = 0 ]; then
    resultat=ok
  else
    cause=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)[^(]*|runtime error: .*|propriete non tenue : .*' "$journal" || true)
    artefact=$(grep -m1 -oE "$artefacts/[a-z]+-[0-9a-f]+" "$journal" || true)
    resultat="ECHEC (code $rc) ${cause:-voir $journal} ${artefact}"
    echecs+=("$c")
  fi
  printf '%-12s %12s %8s %8s %8s  %s\n' "$c" "${executions:-?}" "${cov:-?}" "${ft:-?}" "${taille:-?}" "$resultat"
done

fin_total=$(date +%s)
echo "construction $((fin_construction - debut_total)) s, total $((fin_total - debut_total)) s"
if [ ${#echecs[@]} -gt 0 ]; then
  echo "cibles en echec : ${echecs[*]} (journaux dans $construction/artefacts/)" >&2
  exit 1
fi

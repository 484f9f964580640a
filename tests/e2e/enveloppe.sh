#!/bin/bash
# Started by WebKitWebDriver in place of the program: runs it, keeps its
# standard error and records its exit status for the test. Under
# scripts/e2e-sanitizers.sh (PONDHAVEN_E2E_RAPPORTS set) the standard error
# is also kept there, where the reports of UndefinedBehaviorSanitizer (which
# writes only to standard error) are looked for.
"$PONDHAVEN_BINAIRE" "$@" 2> >(tee -a "$PONDHAVEN_E2E_RACINE/stderr${PONDHAVEN_E2E_SESSION:+.$PONDHAVEN_E2E_SESSION}.log" \
  ${PONDHAVEN_E2E_RAPPORTS:+"$PONDHAVEN_E2E_RAPPORTS/stderr.$$"} >&2)
statut=$?
echo "$statut" >>"$PONDHAVEN_E2E_RACINE/statuts${PONDHAVEN_E2E_SESSION:+.$PONDHAVEN_E2E_SESSION}"
exit "$statut"

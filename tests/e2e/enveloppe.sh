#!/bin/bash
# Started by WebKitWebDriver in place of the program: runs it, keeps its
# standard error and records its exit status for the test.
"$PONDHAVEN_BINAIRE" "$@" 2> >(tee -a "$PONDHAVEN_E2E_RACINE/stderr${PONDHAVEN_E2E_SESSION:+.$PONDHAVEN_E2E_SESSION}.log" >&2)
statut=$?
echo "$statut" >>"$PONDHAVEN_E2E_RACINE/statuts${PONDHAVEN_E2E_SESSION:+.$PONDHAVEN_E2E_SESSION}"
exit "$statut"

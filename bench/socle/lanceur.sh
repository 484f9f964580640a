#!/bin/bash
# Started by WebKitWebDriver in place of the program under measure: notes
# its own pid and the wall clock, then becomes the program (same pid), so the
# start time counts from this exec.
printf '%s %s\n' "$$" "$EPOCHREALTIME" >"$BANC_SOCLE_TOP"
exec "$BANC_SOCLE_PROGRAMME" "$@"

"""Reads the reports that the sanitizers wrote for an end-to-end run under
scripts/e2e-sanitizers.sh (ASan's log_path files, and the programs'
standard error, where UBSan writes) and prints those that name a fault;
exits 1 when there is one.

A fault is any error of AddressSanitizer or UndefinedBehaviorSanitizer,
any direct leak (what tests/e2e/suppressions-lsan.txt lets through), and
any indirect leak except the memory that WebKit allocated for itself with
its own allocator (WTF's, in the JavaScriptCore library) and that hangs
from WebKit's shared JavaScript context, whose direct leak is suppressed:
this sanitizer runtime reports such indirect leaks even when the leak that
holds them is suppressed. The program never allocates through that
allocator (the objects it asks WebKit for are GObjects, allocated by GLib),
so a leak of anything the program made, a reference cycle included, is
still a fault."""

import re
import sys

ALLOCATEUR_WEBKIT = ("/libjavascriptcoregtk-4.1.so", "/libwebkit2gtk-4.1.so")


def fautes(texte):
    """The parts of one report that are faults."""
    if re.search(r"ERROR: AddressSanitizer|runtime error:", texte):
        # A program's whole standard error: from the report on.
        debut = re.search(r"^.*(ERROR: AddressSanitizer|runtime error:)", texte, re.M).start()
        return [texte[debut:]]
    trouvees = []
    for bloc in re.split(r"\n(?=(?:Direct|Indirect) leak of )", texte):
        if bloc.startswith("Direct leak of "):
            trouvees.append(bloc)
        elif bloc.startswith("Indirect leak of "):
            cadres = [l.strip() for l in bloc.splitlines() if l.strip().startswith("#")]
            # #0 is the sanitizer's malloc; #1 the code that called it.
            appelant = cadres[1] if len(cadres) > 1 else ""
            if not any(m in appelant for m in ALLOCATEUR_WEBKIT):
                trouvees.append(bloc)
    return trouvees


def main(chemins):
    total = 0
    for chemin in chemins:
        with open(chemin, encoding="utf-8", errors="replace") as f:
            trouvees = fautes(f.read())
        if trouvees:
            total += len(trouvees)
            print(f"== {chemin}")
            for t in trouvees:
                print(t.rstrip())
                print()
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Prints the hashes of the inline scripts an HTML5 parser finds in pages.

scripts_html5.py PAGE...

Each page is read as UTF-8 (invalid bytes replaced) and parsed by html5lib
with scripting on, as a browser with JavaScript does: no script exists inside
noscript, xmp, iframe, title and the like. For every page, one line: the file
name, then the hash ('sha256-<Base64>') of the text of each of its script
elements that has any, in document order.
"""
import base64
import hashlib
import sys

import html5lib


def empreinte(texte):
    return "'sha256-" + base64.b64encode(hashlib.sha256(texte.encode("utf-8")).digest()).decode() + "'"


for chemin in sys.argv[1:]:
    with open(chemin, "rb") as f:
        texte = f.read().decode("utf-8", "replace")
    document = html5lib.parse(texte, treebuilder="etree", namespaceHTMLElements=False, scripting=True)
    empreintes = [empreinte(e.text) for e in document.iter("script") if e.text]
    print(" ".join([chemin.rsplit("/", 1)[-1]] + empreintes))

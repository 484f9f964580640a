"""A server on loopback that answers 404 to every request: "no interface on
offer". The end-to-end environment points PONDHAVEN_INTERFACE_MANIFESTE
here, so that the interface watch of a program under test reaches no
network and stays quiet; the interface watch tests give their own address.

    manifeste_absent.py <file>   writes the chosen port to <file>, then serves
"""

import http.server
import os
import sys


class Absent(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Absent)
serveur.daemon_threads = True
provisoire = sys.argv[1] + ".part"
with open(provisoire, "w") as f:
    f.write(str(serveur.server_address[1]))
os.rename(provisoire, sys.argv[1])
serveur.serve_forever()

# Sourced by the download benchmarks' lancer.sh: with $source, $build and
# $cible set, builds the bench target in a Release tree of its own that
# trusts a test authority, then, in $travail, issues the loopback server's
# certificate (serveur.pem, for localhost and 127.0.0.1) and a throw-away
# minisign key (cle.pub, cle.key).
mkdir -p "$build"
"$source/tests/outils/ca_essai.sh" "$build"
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPONDHAVEN_TESTS=OFF \
  -DPONDHAVEN_PAGES="$source/pages-demo" -DPONDHAVEN_CA_ESSAI="$build/ca-essai.pem" >/dev/null
cmake --build "$build" -j2 --target "$cible"

mkdir -p "$travail/fichiers"
cd "$travail"
if [ ! -f serveur.pem ] || ! openssl verify -CAfile "$build/ca-essai.pem" serveur.pem >/dev/null 2>&1; then
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >serveur.ext
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout serveur.key -out serveur.csr 2>/dev/null
  openssl x509 -req -days 30 -set_serial "0x$(openssl rand -hex 8)" -in serveur.csr \
    -CA "$build/ca-essai.pem" -CAkey "$build/ca-essai.key" -extfile serveur.ext -out serveur.pem 2>/dev/null
fi
if [ ! -f cle.pub ]; then
  rm -f cle.key
  minisign -G -W -p cle.pub -s cle.key >/dev/null
fi

# Serves $travail/fichiers from a loopback HTTPS server with that certificate
# (the arguments are more options of serveur_https.py), stopped when the
# script ends; sets $port. May be called more than once.
serveurs=()
arreter_serveurs() {
  local serveur
  for serveur in "${serveurs[@]}"; do
    kill "$serveur" 2>/dev/null || true
    wait "$serveur" 2>/dev/null || true
  done
}
trap arreter_serveurs EXIT
demarrer_serveur() {
  rm -f serveur.port
  /usr/bin/python3 "$source/tests/services/serveur_https.py" --tls serveur.pem serveur.key --dossier fichiers \
    "$@" >serveur.port &
  serveurs+=("$!")
  for _ in $(seq 100); do
    grep -q '^port ' serveur.port 2>/dev/null && break
    sleep 0.1
  done
  port=$(awk '/^port /{print $2}' serveur.port)
  [ -n "$port" ] || { echo "lancer.sh: le serveur n'a pas demarre" >&2; exit 1; }
}

#!/bin/sh
# Makes the test CA and the server certificates that the catalog test server
# presents. Safe to run again and from several test runs at once: an existing
# complete set is kept as it is, so a running server never sees its CA change.
#
#   make_certs.sh OUTDIR
#
# OUTDIR/ca.crt, ca.key                   the test CA
# OUTDIR/server.crt, server.key           localhost, 127.0.0.1, ::1; signed by the CA
# OUTDIR/expired.crt, expired.key         same names, signed by the CA, validity ended in 2020
# OUTDIR/wronghost.crt, wronghost.key     signed by the CA, only for wrong-host.invalid
# OUTDIR/selfsigned.crt, selfsigned.key   localhost, 127.0.0.1, ::1; self-signed
# OUTDIR/named.crt, named.key             catalog.trovandel.test; signed by the CA. A name
#                                         the resolver must look up (curl answers
#                                         "localhost" itself); added to an older set
#                                         without touching the rest
set -eu

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

files="ca.crt ca.key server.crt server.key expired.crt expired.key wronghost.crt wronghost.key selfsigned.crt selfsigned.key"

have_full_set() {
  [ -f "$out/.complete" ] || return 1
  for f in $files; do [ -s "$out/$f" ] || return 1; done
  return 0
}
have_named() {
  [ -s "$out/named.crt" ] && [ -s "$out/named.key" ]
}

have_full_set && have_named && exit 0

# Serialise concurrent runs; the second one finds the set complete.
exec 9>"$out/.lock"
flock 9
have_full_set && have_named && exit 0

work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[localhost_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1

[wronghost_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong-host.invalid

[named_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:catalog.trovandel.test

[selfsigned_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1

# "openssl x509" cannot put the end date in the past; "openssl ca" can.
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_policy
unique_subject = no
email_in_dn = no
[any_policy]
commonName = supplied
CNF

newkey() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}
serial() {
  echo "0x$(openssl rand -hex 16)"
}
signed_by_ca() {  # name CN extension-section
  newkey "$1.key"
  openssl req -new -config openssl.cnf -key "$1.key" -subj "/CN=$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -set_serial "$(serial)" \
    -days 3650 -sha256 -extfile openssl.cnf -extensions "$3" -out "$1.crt" 2>/dev/null
}

if ! have_full_set; then
  newkey ca.key
  openssl req -new -x509 -config openssl.cnf -key ca.key -subj "/CN=Trovandel Test CA" \
    -days 3650 -sha256 -set_serial "$(serial)" -extensions ca_ext -out ca.crt

  signed_by_ca server localhost localhost_ext
  signed_by_ca wronghost wrong-host.invalid wronghost_ext

  newkey expired.key
  openssl req -new -config openssl.cnf -key expired.key -subj "/CN=localhost" -out expired.csr
  : > index.txt
  openssl rand -hex 16 > serial
  openssl ca -batch -notext -config openssl.cnf -cert ca.crt -keyfile ca.key \
    -startdate 20200101000000Z -enddate 20200201000000Z \
    -extfile openssl.cnf -extensions localhost_ext \
    -in expired.csr -out expired.crt 2>/dev/null

  newkey selfsigned.key
  openssl req -new -x509 -config openssl.cnf -key selfsigned.key -subj "/CN=localhost" \
    -days 3650 -sha256 -set_serial "$(serial)" -extensions selfsigned_ext -out selfsigned.crt

  chmod 600 ./*.key
  chmod 644 ./*.crt
  rm -f "$out/.complete"
  for f in $files; do mv -f "$f" "$out/$f"; done
  touch "$out/.complete"
fi

# Signed by the CA in place, which an older set keeps.
cp "$out/ca.crt" "$out/ca.key" .
signed_by_ca named catalog.trovandel.test named_ext
chmod 600 named.key
chmod 644 named.crt
mv -f named.key "$out/named.key"
mv -f named.crt "$out/named.crt"

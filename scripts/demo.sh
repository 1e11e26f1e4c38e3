#!/bin/bash
# Demonstration run, as root: builds the installer for the local test deployment,
# starts the test catalog with a demonstration account, and runs the installer in
# this terminal against stand-in apt/systemctl/rustdesk, so nothing on this
# machine is installed or changed (besides the build, its cache and a temp folder).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "Run as root: sudo scripts/demo.sh" >&2
  exit 1
fi
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Trovandel_Linux >/dev/null

work=$(mktemp -d /tmp/trovandel-demo.XXXXXX)
catalog_pid=
cleanup() {
  [[ -n $catalog_pid ]] && kill "$catalog_pid" 2>/dev/null && wait "$catalog_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

certs=$(mktemp -d "$work/certs.XXXX")
tests/support/catalog/make_certs.sh "$certs" >/dev/null
secret=JBSWY3DPEHPK3PXP
cat >"$work/groups.json" <<'JSON'
[{"id":1,"name":"Lojas","parent_id":0},{"id":2,"name":"Matriz","parent_id":0},
 {"id":3,"name":"Loja Centro","parent_id":1},{"id":4,"name":"Loja Norte","parent_id":1}]
JSON
mkdir -p "$work/catalog" "$work/standin"
/usr/bin/python3 tests/support/catalog/catalog_server.py --quiet \
  --cert "$certs/server.crt" --key "$certs/server.key" --port 47443 \
  --state "$work/catalog" --ready-file "$work/ready" \
  --account "demo:demo123:$secret" --groups "$work/groups.json" >"$work/catalog.log" 2>&1 &
catalog_pid=$!
for _ in $(seq 100); do [[ -s $work/ready ]] && break; sleep 0.05; done
[[ -s $work/ready ]] || { echo "The test catalog did not start:"; cat "$work/catalog.log"; exit 1; }

code=$(/usr/bin/python3 tests/support/catalog/catalog_server.py totp "$secret")
cat <<TEXT

Demonstração do instalador (catálogo de teste em https://localhost:47443).
  Usuário: demo      Senha: demo123      Código 2FA: $code (vale 30 s; gere outro com
  /usr/bin/python3 tests/support/catalog/catalog_server.py totp $secret)
  Apelido: o que quiser; depois escolha um grupo e um tipo.
apt, systemctl e rustdesk são substitutos de teste: nada é instalado nesta máquina.
TEXT

set +e
env -i PATH="$PWD/tests/support/standins" STANDIN_DIR="$work/standin" HOME=/root USER=root \
  TERM="${TERM:-xterm}" SSL_CERT_FILE="$certs/ca.crt" ./build/Trovandel_Linux
status=$?
set -e

echo
echo "Saída do instalador: $status"
echo "Comandos executados pelo instalador:"
sed 's/^/  /' "$work/standin/calls.log" 2>/dev/null || true
echo "Registros recebidos pelo catálogo:"
/usr/bin/python3 - "$work/catalog/devices.jsonl" <<'PY' || true
import json, sys
for line in open(sys.argv[1]):
    record = json.loads(line)
    record["rd_pass"] = "<oculta>"
    print("  " + json.dumps(record, ensure_ascii=False))
PY

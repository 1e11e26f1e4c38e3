#!/bin/bash
# Installs from Debian's packages what one use of this checkout needs, as root:
#
#   scripts/install-deps.sh build [LOG]   building the installer (scripts/build-installer.sh)
#   scripts/install-deps.sh build-root [LOG]  making the Debian 12 build root elsewhere than Debian 12
#   scripts/install-deps.sh demo [LOG]    building it and running the demonstration (scripts/demo.sh)
#   scripts/install-deps.sh test [LOG]    everything the test command uses (scripts/test.sh)
#   scripts/install-deps.sh               the same as test
#
# Only missing packages are installed. apt's output goes to LOG when given,
# otherwise to the terminal. When another apt or dpkg holds the package
# locks (an unattended upgrade, say), this waits for it to finish.
set -euo pipefail

build=(build-essential g++ cmake dpkg-dev libssl-dev ca-certificates git)
build_root=(debootstrap debian-archive-keyring)
demo=(python3 openssl util-linux mount debootstrap systemd-container zstd)
test=(file libgtest-dev libboost-json1.81-dev python3-pytest python3-pytest-xdist tinyproxy-bin python3-pexpect strace time iproute2 nftables clang libclang-rt-14-dev)

case "${1:-test}" in
  build) packages=("${build[@]}") ;;
  build-root) packages=("${build_root[@]}") ;;
  demo) packages=("${build[@]}" "${demo[@]}") ;;
  test) packages=("${build[@]}" "${demo[@]}" "${test[@]}") ;;
  *) echo "usage: $0 build|build-root|demo|test [LOG]" >&2; exit 2 ;;
esac
log=${2:-}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: these packages are missing and only root can install them: ${missing[*]}" >&2
  exit 1
fi

# apt-get waits for the dpkg lock by itself (DPkg::Lock::Timeout), but not for
# the lock on the package lists, so a run that failed on a lock is repeated.
apt_get() {
  local deadline=$((SECONDS + 3600)) said="" status errors
  errors=$(mktemp)
  while :; do
    status=0
    if [[ -n $log ]]; then
      apt-get -q -o DPkg::Lock::Timeout=600 "$@" >>"$log" 2>"$errors" || status=$?
      cat "$errors" >>"$log"
    else
      apt-get -qq -o DPkg::Lock::Timeout=600 "$@" 2>"$errors" || status=$?
    fi
    if ((status != 0)) && grep -q "Could not get lock\|Unable to lock" "$errors" && ((SECONDS < deadline)); then
      if [[ -z $said ]]; then
        echo "install-deps: another apt or dpkg holds the package locks; waiting for it to finish..."
        said=1
      fi
      sleep 5
      continue
    fi
    if ((status != 0)) || [[ -z $log ]]; then
      cat "$errors" >&2
    fi
    rm -f "$errors"
    return "$status"
  done
}

export DEBIAN_FRONTEND=noninteractive
where=""
[[ -z $log ]] || where=" (output of apt-get: $log)"
echo "install-deps: installing ${missing[*]}$where"
apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"

#!/bin/bash
# Installs from Debian's packages what one use of this checkout needs, as root:
#
#   scripts/install-deps.sh build [LOG]   building the installer (scripts/build-installer.sh)
#   scripts/install-deps.sh build-root [LOG]  making the Debian 12 build root (scripts/build-root.sh)
#   scripts/install-deps.sh demo [LOG]    building it and running the demonstration (scripts/demo.sh)
#   scripts/install-deps.sh test [LOG]    everything the test command uses (scripts/test.sh)
#   scripts/install-deps.sh               the same as test
#
# Only missing packages are installed. apt's output goes to LOG when given
# (with a line of its progress every few seconds here), otherwise to the
# terminal. When another apt or dpkg holds the package locks (an unattended
# upgrade, say), this waits for it to finish.
#
# --current before the use (the Debian 12 build root, before each build):
# the package lists are always updated, and every installed package is
# brought up to the archive's current version too (apt-get full-upgrade), so
# that the versions follow from the day alone. With --check as well, nothing
# is changed: the exit status is 10 when something is missing or out of date.
set -euo pipefail

current="" check=""
while [[ ${1:-} == --* ]]; do
  case $1 in
    --current) current=1 ;;
    --check) check=1 ;;
    *) echo "install-deps: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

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
[[ -z $check || -n $current ]] || { echo "install-deps: --check goes with --current" >&2; exit 2; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]} || current)) || exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: these packages are missing and only root can install them: ${missing[*]}" >&2
  exit 1
fi
[[ -z $log ]] || source "$(dirname "${BASH_SOURCE[0]}")/build-steps.sh"

# apt-get waits for the dpkg lock by itself (DPkg::Lock::Timeout), but not for
# the lock on the package lists, so a run that failed on a lock is repeated.
apt_get() {
  local deadline=$((SECONDS + 3600)) said="" status errors
  errors=$(mktemp)
  while :; do
    status=0
    if [[ -n $log ]]; then
      # What apt fetches, unpacks and sets up, a line every few seconds; apt
      # and dpkg write to the pipe a line at a time, not in bursts.
      set +e
      stdbuf -oL apt-get -q -o DPkg::Lock::Timeout=600 "$@" 2>"$errors" |
        show_progress "$log" "install-deps: " "" '^(Get:|Unpacking |Setting up )'
      status=${PIPESTATUS[0]}
      set -e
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

# The packages a full upgrade would change, one "name (installed => new)" a line.
out_of_date() {
  local simulated
  simulated=$(apt-get -s -o Debug::NoLocking=1 full-upgrade) || return
  sed -n -E 's/^Inst ([^ ]+) \[([^]]+)\] \(([^ ]+) .*/\1 (\2 => \3)/p' <<<"$simulated"
}

export DEBIAN_FRONTEND=noninteractive
where=""
[[ -z $log ]] || where=" (output of apt-get: $log)"
if [[ -n $current ]]; then
  apt_get update
  upgrades=$(out_of_date)
  [[ ${#missing[@]} -gt 0 || -n $upgrades ]] || exit 0
  [[ -z $check ]] || exit 10
else
  echo "install-deps: installing ${missing[*]}$where"
  apt_get update
fi
if ((${#missing[@]})); then
  [[ -z $current ]] || echo "install-deps: installing ${missing[*]}$where"
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
if [[ -n $current ]]; then
  upgrades=$(out_of_date)
  if [[ -n $upgrades ]]; then
    echo "install-deps: upgrading ${upgrades//$'\n'/, }$where"
    apt_get full-upgrade -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold
  fi
  upgrades=$(out_of_date)
  if [[ -n $upgrades ]]; then
    echo "install-deps: still not at the archive's current versions: ${upgrades//$'\n'/, }" >&2
    exit 1
  fi
  apt-get clean
fi

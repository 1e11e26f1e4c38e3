#!/bin/bash
# Installs, from Debian's packages, everything the build, the tests and the demo use.
set -euo pipefail
packages=(
  build-essential cmake g++ dpkg-dev file git ca-certificates openssl
  libssl-dev libboost-json1.81-dev libgtest-dev
  python3 python3-pytest tinyproxy-bin util-linux
  debootstrap systemd-container python3-pexpect strace zstd
  clang libclang-rt-14-dev mount
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/bin/bash
# Runs a command inside the cached Debian 12 build root, as the admin's
# command does (scripts/build-root.sh).
# Meant to run in a mount namespace of its own (unshare --mount), so that every
# mount made here vanishes with it and none reaches the machine's own tree:
#
#   unshare --mount --propagation private scripts/run-in-build-root.sh \
#       ROOT CHECKOUT BUILD-DIR CACHE-DIR|"" PACKAGE [GIT-DIR...] -- COMMAND...
#
# Inside the root the checkout is /build/trovandel, the build folder
# /build/out, the libcurl cache /build/cache (the one named, bound in; when
# none is, the root's own folder, which every checkout built there shares) and
# the client package /build/package/NAME, read-only.
# These fixed paths are what the build sees, wherever the folders are here.
# Each GIT-DIR (the repository of a worktree, outside the checkout) is bound
# at its own path, so that git finds the commit.
set -euo pipefail

root=$1 checkout=$2 out=$3 cache=$4 package=$5
shift 5
git_dirs=()
while (($#)) && [[ $1 != -- ]]; do
  git_dirs+=("$1")
  shift
done
[[ ${1:-} == -- ]] && shift

mkdir -p "$root/build/trovandel" "$root/build/out" "$root/build/cache" "$root/build/package"
mount --bind "$checkout" "$root/build/trovandel"
mount --bind "$out" "$root/build/out"
if [[ -n $cache ]]; then
  mkdir -p "$cache"
  mount --bind "$cache" "$root/build/cache"
fi
inside_package=/build/package/$(basename "$package")
: >"$root$inside_package"
mount --bind -o ro "$package" "$root$inside_package"
for git_dir in "${git_dirs[@]}"; do
  mkdir -p "$root$git_dir"
  mount --bind "$git_dir" "$root$git_dir"
done
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# Host names are looked up with this machine's resolver (the mirror). Renamed
# into place: another build in the root may be looking a name up meanwhile.
cat /etc/resolv.conf >"$root/etc/resolv.conf.$$" 2>/dev/null || true
mv -f "$root/etc/resolv.conf.$$" "$root/etc/resolv.conf"

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
  ZAV_CACHE_DIR=/build/cache)
for name in http_proxy https_proxy no_proxy; do
  [[ -z ${!name:-} ]] || environment+=("$name=${!name}")
done
exec chroot "$root" /usr/bin/env -i "${environment[@]}" "$@"

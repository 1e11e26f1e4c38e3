# Sourced by scripts/build-installer.sh on a machine that is not Debian 12: the
# build runs inside a Debian 12 (bookworm) root made here with debootstrap and
# cached, so the compiler, the libraries and Debian's curl source are those of
# Debian 12 whatever the machine (and the installer's bytes the same as on a
# Debian 12 machine). Uses: die, phase, print_duration, and the settings
# host, key, package, dir, installer, manifest of the sourcing script.

# Bump when what goes into a root changes: a root of another recipe is made again.
BUILD_ROOT_RECIPE=1
BUILD_ROOT_CACHE=${ZAV_BUILD_ROOT_CACHE:-/var/cache/trovandel-build}

# debian_archive SUITE-PATTERN PATH-SUFFIX: the first URI of this machine's apt
# sources that ends in PATH-SUFFIX and serves a suite matching SUITE-PATTERN.
debian_archive() {
  local pattern=$1 suffix=$2 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    if [[ $f == *.sources ]]; then
      awk -v pat="$pattern" -v suf="$suffix" 'BEGIN { RS = ""; FS = "\n" }
        { uris = ""; suites = ""; deb = 0; off = 0
          for (i = 1; i <= NF; i++) {
            l = $i
            if (l ~ /^[Tt]ypes:/ && l ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1
            if (l ~ /^[Ee]nabled:[[:space:]]*no/) off = 1
            if (l ~ /^URIs:/) { sub(/^URIs:/, "", l); uris = l }
            if (l ~ /^Suites:/) { sub(/^Suites:/, "", l); suites = l }
          }
          if (!deb || off) next
          ns = split(suites, s, " "); nu = split(uris, u, " ")
          for (j = 1; j <= ns; j++) if (s[j] ~ pat)
            for (k = 1; k <= nu; k++) { x = u[k]; sub(/\/+$/, "", x); if (x ~ (suf "$")) { print x; exit } }
        }' "$f"
    else
      sed -E 's/#.*//; s/\[[^]]*\]//' "$f" | awk -v pat="$pattern" -v suf="$suffix" \
        '$1 == "deb" && $3 ~ pat { x = $2; sub(/\/+$/, "", x); if (x ~ (suf "$")) { print x; exit } }'
    fi
  done | head -n 1
}

build_in_debian12_root() {
  local release arch root stamp partial log mirror security started status
  release=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
  arch=$(dpkg --print-architecture 2>/dev/null || true)
  if [[ $arch != amd64 ]] || ! command -v apt-get >/dev/null; then
    die "the build needs Debian 12, or an amd64 machine of the Debian family (apt, dpkg) to make a Debian 12" \
      "root on; this is ${release:-an unknown system} (${arch:-no dpkg})."
  fi
  root=$BUILD_ROOT_CACHE/bookworm-amd64-r$BUILD_ROOT_RECIPE
  stamp=$root/.trovandel-build-root
  log=$dir/build-root.log
  started=$SECONDS

  mkdir -p "$dir" "$BUILD_ROOT_CACHE"
  rm -f "$installer" "$manifest"
  installer_kept=""
  : >"$log"
  echo "This is ${release:-not Debian 12}: the build runs in a Debian 12 root, cached in $root."
  phase "Installing debootstrap if missing (log: $log)"
  scripts/install-deps.sh build-root "$log" 2>&1 | sed -u 's/^/   /' ||
    die "debootstrap could not be installed (log: $log); nothing was made."

  # One build at a time in the root (its apt and its cache).
  exec 9>"$BUILD_ROOT_CACHE/bookworm-amd64.lock"
  flock 9
  if [[ ! -f $stamp || $(head -n 1 "$stamp") != "recipe $BUILD_ROOT_RECIPE" ]]; then
    mirror=${ZAV_DEBIAN_MIRROR:-$(debian_archive '^[a-z]+$' /debian)}
    mirror=${mirror:-http://deb.debian.org/debian}
    security=${ZAV_DEBIAN_SECURITY_MIRROR:-$(debian_archive '-security$' /debian-security)}
    security=${security:-http://deb.debian.org/debian-security}
    phase "Making the Debian 12 root from $mirror (once, a few minutes; log: $log)"
    partial=$root.partial
    rm -rf --one-file-system "$root" "$partial"
    if ! debootstrap --variant=minbase --arch=amd64 --include=git \
      --keyring=/usr/share/keyrings/debian-archive-keyring.gpg bookworm "$partial" "$mirror" >>"$log" 2>&1; then
      rm -rf --one-file-system "$partial"
      die "debootstrap could not make the Debian 12 root; the end of $log:" "$(tail -n 5 "$log")" \
        "nothing was made."
    fi
    # The sources of a standard Debian 12: its point releases and security updates.
    printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
      "$mirror" "$mirror" "$security" >"$partial/etc/apt/sources.list"
    printf '127.0.0.1\tlocalhost\n' >"$partial/etc/hosts"
    mv "$partial" "$root"
    echo "recipe $BUILD_ROOT_RECIPE" >"$stamp"
  fi

  phase "Building inside the Debian 12 root (the checkout is /build/trovandel there, $dir is /build/out)"
  status=0
  ZAV_SHOWN_BUILD_DIR=$dir unshare --mount --propagation private \
    scripts/run-in-build-root.sh "$root" "$PWD" "$dir" "${ZAV_CACHE_DIR:-}" "$package" -- \
    /build/trovandel/scripts/build-installer.sh --server-host "$host" --server-key "$key" \
    --client-package "/build/package/$(basename "$package")" --build-dir /build/out || status=$?
  ((status == 0)) || die "the build in the Debian 12 root failed; nothing was made."
  [[ -f $installer && -f $manifest ]] || die "the build ended without $installer and its manifest."
  echo "(Everything in $(print_duration $((SECONDS - started))), with the Debian 12 root.)"
  exit 0
}

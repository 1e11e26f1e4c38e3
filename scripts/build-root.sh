# Sourced by scripts/build-installer.sh: every deployment build runs inside a
# Debian 12 (bookworm) root made here with debootstrap and cached, on Debian 12
# machines too, and that root is brought up to the archive's current Debian 12
# (point release and security updates) before each build. So the compiler, the
# libraries and Debian's curl source are the ones the archive holds that day,
# whatever the machine has installed, and two machines that build one commit
# on the same day make the same bytes. Uses: die, phase, show_progress, and the
# settings host, key, package, dir, installer, manifest of the sourcing script.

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

# in_build_root COMMAND...: runs COMMAND inside the root, with the checkout,
# the build folder, the libcurl cache and the package bound in, in a mount
# namespace of its own (scripts/run-in-build-root.sh). A worktree's
# repository lies outside the checkout: it is bound in too, at its own path.
in_build_root() {
  local git_dirs=() common
  if common=$(git -c "safe.directory=*" -C "$PWD" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) &&
    [[ $common != "$PWD"/* && -d $common ]]; then
    git_dirs+=("$common")
  fi
  unshare --mount --propagation private scripts/run-in-build-root.sh "$root" "$PWD" "$dir" \
    "${ZAV_CACHE_DIR:-}" "$package" "${git_dirs[@]}" -- "$@"
}

# make_build_root: debootstraps the root (with the lock held alone).
make_build_root() {
  local mirror security partial status
  mirror=${ZAV_DEBIAN_MIRROR:-$(debian_archive '^[a-z]+$' /debian)}
  mirror=${mirror:-http://deb.debian.org/debian}
  security=${ZAV_DEBIAN_SECURITY_MIRROR:-$(debian_archive '-security$' /debian-security)}
  security=${security:-http://deb.debian.org/debian-security}
  phase "Making the Debian 12 root from $mirror (once, a few minutes; log: $log)"
  partial=$root.partial
  rm -rf --one-file-system "$root" "$partial"
  set +e
  debootstrap --variant=minbase --arch=amd64 --include=git \
    --keyring=/usr/share/keyrings/debian-archive-keyring.gpg bookworm "$partial" "$mirror" 2>&1 |
    show_progress "$log" "   " "" '^I: '
  status=${PIPESTATUS[0]}
  set -e
  if ((status != 0)); then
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
}

root_is_made() {
  [[ -f $stamp && $(head -n 1 "$stamp") == "recipe $BUILD_ROOT_RECIPE" ]]
}

# build_in_debian12_root: brings the root up to date and builds there.
build_in_debian12_root() {
  local release arch root stamp log status
  release=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
  arch=$(dpkg --print-architecture 2>/dev/null || true)
  if [[ $arch != amd64 ]] || ! command -v apt-get >/dev/null; then
    die "the build needs an amd64 machine of the Debian family (apt, dpkg) to make a Debian 12 root on;" \
      "this is ${release:-an unknown system} (${arch:-no dpkg})."
  fi
  root=$BUILD_ROOT_CACHE/bookworm-amd64-r$BUILD_ROOT_RECIPE
  stamp=$root/.trovandel-build-root
  log=$dir/build-root.log

  mkdir -p "$dir" "$BUILD_ROOT_CACHE"
  rm -f "$installer" "$manifest"
  installer_kept=""
  : >"$log"
  echo "This is ${release:-an unknown system}; the build runs in the Debian 12 root cached in $root."
  phase "Installing debootstrap if missing (log: $log)"
  scripts/install-deps.sh build-root "$log" 2>&1 | sed -u 's/^/   /' ||
    die "debootstrap could not be installed (log: $log); nothing was made."

  # Builds share the root, each in a mount namespace of its own; whatever
  # changes its packages has it alone, so no build sees them change.
  exec 9>"$BUILD_ROOT_CACHE/bookworm-amd64.lock"
  flock -s 9
  if ! root_is_made; then
    flock -x 9
    root_is_made || make_build_root
    flock -s 9
  fi
  phase "Bringing the Debian 12 root up to the archive's current Debian 12 (log: $log)"
  status=0
  in_build_root /build/trovandel/scripts/install-deps.sh --current --check build /build/out/build-root.log 2>&1 |
    sed -u 's/^/   /' || status=$?
  if ((status == 10)); then
    flock -x 9
    in_build_root /build/trovandel/scripts/install-deps.sh --current build /build/out/build-root.log 2>&1 |
      sed -u 's/^/   /' || die "the Debian 12 root could not be brought up to date (log: $log); nothing was made."
    flock -s 9
  elif ((status != 0)); then
    die "the Debian 12 root could not be compared with the archive (log: $log); nothing was made."
  else
    echo "   already there: nothing to install or upgrade."
  fi

  phase "Building inside the Debian 12 root (the checkout is /build/trovandel there, $dir is /build/out)"
  in_build_root /build/trovandel/scripts/build-installer.sh --server-host "$host" --server-key "$key" \
    --client-package "/build/package/$(basename "$package")" --build-dir /build/out ||
    die "the build in the Debian 12 root failed; nothing was made."
  exec 9>&-
  [[ -f $installer && -f $manifest ]] || die "the build ended without $installer and its manifest."
}

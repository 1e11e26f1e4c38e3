#!/bin/bash
# Builds a static libcurl (HTTP and HTTPS only, OpenSSL) from Debian's own curl
# source package, so the installer can be linked fully static.
#
#   scripts/build-static-curl.sh <cache-dir> [LOG]
#
# Result: <cache-dir>/curl-static/{include,lib/libcurl.a}. When that is already
# there, made by this recipe with the versions of the build packages installed
# now (cmake/build-packages.list), the script does nothing, so rebuilds never
# fetch or compile again; after an upgrade of the compiler or OpenSSL it is
# made again. The archive's bytes do not depend on where the cache is: its
# paths are mapped to /usr/src/trovandel-curl.
#
# With LOG, the whole output goes there and the standard output gets only its
# progress, each line after "-- Static libcurl: ": a line per step and per
# compiled file, and while curl's configure checks or apt fetches, a line every
# few seconds.
#
# The source comes through apt with a private configuration under the cache
# dir: deb-src entries are derived from the machine's configured sources, and
# apt's lists, caches and lock live in the cache dir. The system's apt files
# and lists are only read, never written. Signatures are checked by apt as for
# any download.
set -euo pipefail

CURL_UPSTREAM_VERSION="7.88.1"
# Bump when the way libcurl is built changes (flags, options): a cache made by
# an earlier recipe is then built again. cmake/curl.cmake reads this line.
CURL_RECIPE=2

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
die() { echo "build-static-curl: $*" >&2; exit 1; }
step() { echo "-- Static libcurl: $*"; }

[ $# -eq 1 ] || [ $# -eq 2 ] || die "usage: $0 <cache-dir> [LOG]"
if [ $# -eq 2 ]; then
  source "$HERE/build-steps.sh"
  set +e
  bash "${BASH_SOURCE[0]}" "$1" 2>&1 |
    show_progress "$2" "-- Static libcurl: " '^-- Static libcurl: |^\[ *[0-9]+%\]|^build-static-curl: ' \
      '^-- |^(Get|Hit|Ign):'
  exit "${PIPESTATUS[0]}"
fi
mkdir -p "$1" || die "cannot create $1"
CACHE="$(cd "$1" && pwd)"

PREFIX="$CACHE/curl-static"
STAMP="$PREFIX/.complete"
# What the archive is made with: a compiler or OpenSSL upgraded since makes it
# again (cmake/curl.cmake compares the same lines).
BUILT_WITH="$("$HERE/build-packages.sh" 2>/dev/null || true)"
if [ -f "$STAMP" ] && [ "$(head -n 1 "$STAMP")" = "recipe $CURL_RECIPE" ] &&
  [ "$(tail -n +3 "$STAMP")" = "$BUILT_WITH" ] &&
  [ -f "$PREFIX/lib/libcurl.a" ] && [ -f "$PREFIX/include/curl/curl.h" ]; then
  exit 0
fi

for tool in apt-get apt-cache dpkg-source cmake cc; do
  command -v "$tool" >/dev/null || die "'$tool' is missing (packages: apt, dpkg-dev, cmake, gcc)"
done
for lib in libssl.a libcrypto.a; do
  [ -n "$(find /usr/lib /usr/lib64 -name "$lib" -print -quit 2>/dev/null)" ] ||
    die "$lib is missing (package: libssl-dev)"
done

WORK="$CACHE/curl-work"
APTDIR="$WORK/apt"
SRCDIR="$WORK/src"
BUILDDIR="$WORK/build"
rm -rf "$WORK" "$PREFIX"
mkdir -p "$APTDIR/lists/partial" "$APTDIR/archives/partial" "$APTDIR/sources.list.d" "$SRCDIR"
# apt downloads as its unprivileged user _apt; let it write the source files.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$SRCDIR"
fi

# --- private apt configuration -------------------------------------------------

# One-line format: every enabled "deb" line gets a "deb-src" twin with the same
# options (Signed-By and the like), URI, suite and components.
: >"$APTDIR/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >>"$APTDIR/sources.list"
done

# deb822 format: every enabled stanza whose Types include "deb" is copied whole
# (multi-line fields such as an inline Signed-By key included) with
# "Types: deb-src".
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       {
         n = split($0, line, "\n"); out = ""; isdeb = 0; enabled = 1
         for (i = 1; i <= n; i++) {
           l = line[i]
           if (tolower(l) ~ /^types:/) {
             t = l; sub(/^[^:]*:/, "", t)
             if (t ~ /(^|[[:space:]])deb([[:space:]]|$)/) isdeb = 1
             l = "Types: deb-src"
           } else if (tolower(l) ~ /^enabled:[[:space:]]*no[[:space:]]*$/) {
             enabled = 0
           }
           out = out l "\n"
         }
         if (isdeb && enabled) printf "%s", out "\n"
       }' "$f" >"$APTDIR/sources.list.d/$(basename "$f")"
done

# The machine's own apt.conf.d still applies (proxies, mirrors); only the
# directories move, and hooks that would act on the system's lists are cleared.
cat >"$APTDIR/apt.conf" <<EOF
Dir::State::Lists "$APTDIR/lists";
Dir::Etc::SourceList "$APTDIR/sources.list";
Dir::Etc::SourceParts "$APTDIR/sources.list.d";
Dir::Cache "$APTDIR/cache";
Dir::Cache::archives "$APTDIR/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
mkdir -p "$APTDIR/cache"

APT=(apt-get -c "$APTDIR/apt.conf" -q)
APTCACHE=(apt-cache -c "$APTDIR/apt.conf" -q)

step "fetching Debian's curl $CURL_UPSTREAM_VERSION source through apt"
# A failing third-party source must not stop the build: what matters is that
# apt finds Debian's curl below, from an index whose signature it checked.
"${APT[@]}" update || echo "build-static-curl: apt-get update reported errors; trying on" >&2

# Debian's source package, unpacked with its patches applied.
VERSION="$("${APTCACHE[@]}" showsrc curl 2>/dev/null |
  awk '/^Package: /{p=$2} /^Version: /{if (p=="curl") print $2}' |
  grep -E "^${CURL_UPSTREAM_VERSION//./\\.}-" | sort -V | tail -n 1 || true)"
[ -n "$VERSION" ] || die "no Debian curl $CURL_UPSTREAM_VERSION source package found through apt"
(cd "$SRCDIR" && "${APT[@]}" source "curl=$VERSION") || die "apt-get source curl=$VERSION failed"
CURLSRC="$SRCDIR/curl-$CURL_UPSTREAM_VERSION"
[ -f "$CURLSRC/CMakeLists.txt" ] || die "unpacked source not found in $CURLSRC"
[ -d "$CURLSRC/.pc" ] || [ ! -f "$CURLSRC/debian/patches/series" ] ||
  die "Debian patches were not applied in $CURLSRC"

# --- build ---------------------------------------------------------------------
step "configuring Debian's curl $VERSION (HTTP and HTTPS only)"

# Only HTTP(S) over OpenSSL; every optional library is off so the archive needs
# nothing but OpenSSL, pthread and dl. No compiled-in CA bundle or path: the
# transport names them at run time and only when they exist. Paths under the
# work folder (sources, generated headers) are compiled in as
# /usr/src/trovandel-curl, whatever the cache's path.
cmake -S "$CURLSRC" -B "$BUILDDIR" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$WORK=/usr/src/trovandel-curl" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON \
  -DCURL_DISABLE_LDAP=ON \
  -DCURL_DISABLE_LDAPS=ON \
  -DCURL_DISABLE_NETRC=ON \
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
  -DCURL_USE_OPENSSL=ON \
  -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_CA_BUNDLE=none \
  -DCURL_CA_PATH=none \
  -DCURL_CA_FALLBACK=OFF \
  -DUSE_LIBIDN2=OFF \
  -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF \
  -DUSE_NGHTTP2=OFF \
  -DUSE_NGTCP2=OFF \
  -DUSE_QUICHE=OFF \
  -DUSE_MSH3=OFF \
  -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF \
  -DCURL_ZLIB=OFF \
  -DCURL_USE_GSSAPI=OFF \
  -DENABLE_ARES=OFF \
  -DCURL_USE_MBEDTLS=OFF \
  -DCURL_USE_WOLFSSL=OFF \
  -DCURL_USE_BEARSSL=OFF \
  -DCURL_USE_NSS=OFF ||
  die "configuring curl failed"
step "compiling"
cmake --build "$BUILDDIR" -j2 || die "building curl failed"
step "installing into $PREFIX"
cmake --install "$BUILDDIR" || die "installing curl failed"
[ -f "$PREFIX/lib/libcurl.a" ] || die "libcurl.a was not installed"

printf 'recipe %s\n%s\n%s\n' "$CURL_RECIPE" "$VERSION" "$BUILT_WITH" >"$STAMP"
echo "build-static-curl: Debian curl $VERSION installed in $PREFIX"

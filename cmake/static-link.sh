#!/bin/sh
# Link launcher: runs the link command given as arguments and passes its
# output on, except glibc's stock warnings about dlopen and the host look-up
# functions in statically linked programs. Those are expected here (OpenSSL
# and libcurl refer to them) and harmless: the installer limits host look-ups
# to "files dns", which static glibc serves without loading any shared object,
# and never calls dlopen. They are replaced by one line saying so. Any other
# warning, such as one about passwd or group look-ups, is shown unchanged.
err=$(mktemp) || exit 1
trap 'rm -f "$err"' EXIT
"$@" 2>"$err"
status=$?
awk '
  function flush() { if (held != "") print held; held = "" }
  /: in function `[^'\'']*'\'':$/ { flush(); held = $0; next }
  /: warning: Using '\''(dlopen|getaddrinfo|gethostbyname)'\'' in statically linked applications requires at runtime the shared libraries from the glibc version used for linking$/ {
    name = $0
    sub(/.*Using '\''/, "", name); sub(/'\''.*/, "", name)
    if (!(name in seen)) { seen[name] = 1; names = names (names == "" ? "" : ", ") name }
    held = ""; next
  }
  { flush(); print }
  END {
    flush()
    if (names != "")
      print "note: ld'\''s static-glibc warnings about " names " are expected: host look-ups are limited to \"files dns\", which static glibc serves without loading any shared object (docs/building.md: One portable file)."
  }' "$err" >&2
exit $status

# Shared by scripts/build-installer.sh and scripts/demo.sh (sourced, not run):
# build phases that keep the full output in a log and show only progress.

# phase TEXT: announces a phase of the build.
phase() {
  echo "== $*"
}

# show_progress LOG PREFIX SHOWN [EVERY]: appends standard input to LOG as it
# comes and shows, after PREFIX (unless a line starts with it already), each
# line that matches the extended regular expression SHOWN (none when it is
# empty), and a line that matches EVERY when nothing was shown for
# PROGRESS_EVERY seconds: a long step (a configure's checks, apt's downloads)
# shows that it moves without filling the screen, and never stays silent
# while its tool is not.
PROGRESS_EVERY=5
show_progress() {
  local log=$1 prefix=$2 shown=$3 every=${4:-} line last=$((SECONDS - PROGRESS_EVERY))
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "$line" >&3
    if [[ -n $shown && $line =~ $shown ]] ||
      { [[ -n $every && $line =~ $every ]] && ((SECONDS - last >= PROGRESS_EVERY)); }; then
      [[ $line == "$prefix"* ]] || line=$prefix$line
      printf '%s\n' "$line"
      last=$SECONDS
    fi
  done 3>>"$log"
}

# logged LOG PATTERN COMMAND...: runs COMMAND with its whole output appended
# to LOG, shows the lines that match the extended regular expression PATTERN
# as they come, and on failure the end of LOG. Returns COMMAND's status.
logged() {
  local log=$1 pattern=$2 status
  shift 2
  set +e
  "$@" 2>&1 | show_progress "$log" "   " "$pattern"
  status=${PIPESTATUS[0]}
  set -e
  if ((status != 0)); then
    echo "   failed (exit status $status); the end of $log:" >&2
    tail -n 30 "$log" | sed 's/^/   | /' >&2
  fi
  return "$status"
}

# What configure says about the settings and the static libcurl, and the
# build's own progress with the linker's note.
CONFIGURE_LINES='^-- (Test build|Deployment build|Static libcurl)'
BUILD_LINES='^\[ *[0-9]+%\]|^note: '

# configure_and_build DIR CMAKE-CONFIGURE-ARGS...: configures DIR (logs in
# DIR/configure.log and DIR/build.log) and builds what "all" holds there.
configure_and_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  : >"$dir/configure.log"
  : >"$dir/build.log"
  phase "Configuring $dir (log: $dir/configure.log)"
  logged "$dir/configure.log" "$CONFIGURE_LINES" cmake "$@" || return
  phase "Building (log: $dir/build.log)"
  logged "$dir/build.log" "$BUILD_LINES" cmake --build "$dir" -j2
}

# print_duration SECONDS: "1 min 23 s".
print_duration() {
  local s=$1
  if ((s >= 60)); then
    echo "$((s / 60)) min $((s % 60)) s"
  else
    echo "$s s"
  fi
}

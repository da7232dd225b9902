# Sourced by ./run and ./benchmark: builds a target of a preset, its output
# kept aside unless the build fails, and says on stderr when something is
# being built, so that a first run is not taken for a hang.
#   build_quietly PRESET TARGET WHAT
# WHAT names the build for that line (docs/developers.md gives how long a
# build from nothing takes).  Nothing is said when nothing changed.  A build that
# fails shows its output on stderr and exits 4, hostcall's status for a
# library it cannot load, apart from the 2 of a usage error.
# One build at a time in a build folder: two ninjas in one folder race (one
# removes an archive that the other's ar is writing, and each rewrites the
# log of what is built), so the build holds build/PRESET.lock, by flock.  A
# command that finds it held says that it waits only when a step of another's
# build runs, not while another only checks that nothing changed: whoever
# holds the build also holds build/PRESET.checking until a step of its build
# runs, and from then to its end build/PRESET.building, so that one who holds
# build/PRESET.checking and finds the build held knows which it is.  The
# build it waited for leaves it nothing to do, and it says nothing more.
# shellcheck shell=bash
# From the caller: root, the repository's top folder.
: "${root:?build-quietly.sh needs root, the top folder of the repository}"
build_quietly() {
  local preset=$1 target=$2 what=$3 dir=$root/build/$1 log lock checking building said=false -
  set -o pipefail  # a build that fails is not hidden by the copy of its output
  # The locks beside the build folder, not in it, so that each stays one file
  # when the folder is removed and made again.
  mkdir -p "$root/build" && exec {lock}>>"$root/build/$preset.lock" {checking}>>"$root/build/$preset.checking" \
    {building}>>"$root/build/$preset.building" || exit 4
  take_build
  # Beside the builds, not in $TMPDIR: a build that is interrupted leaves its
  # log where the builds are, and nothing among the user's files; the next
  # build of the preset, which holds its lock as that one did, removes it.
  rm -f "$root/build/.build-quietly-$preset-"*
  log=$(mktemp "$root/build/.build-quietly-$preset-XXXXXX") || exit 4
  if [[ ! -f $dir/build.ninja ]]; then
    steps_run
    echo "building $what (first run)..." >&2
    said=true
    (cd "$root" && cmake --preset "$preset") >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 4; }
  fi
  # ninja itself, the presets' generator: cmake --build would only start it,
  # at a cost that every call pays.
  ninja -C "$dir" "$target" 2>&1 | say_steps "$what" $said >>"$log" ||
    { cat "$log" >&2; rm -f "$log"; exit 4; }
  rm -f "$log"
  # The build first, so that one who finds it held finds the steps held too.
  flock -u "$lock" && flock -u "$building" && flock -u "$checking" || exit 4
  exec {lock}>&- {checking}>&- {building}>&-  # what the caller runs next holds no lock
}
# take_build: returns holding build_quietly's lock and checking, once no
# other command holds the build, and says so once while a step of another's
# build runs.  Whoever holds checking finds the build free, or held by one
# whose step runs and who holds building, or held by a command that takes
# no part in this (./check), which is waited for without a word.
take_build() {
  local waited=false
  while :; do
    flock "$checking" || exit 4
    flock -n "$lock" && return 0
    if flock -n -s "$building"; then
      flock -u "$building" && flock -u "$checking" && flock "$lock" && flock -u "$lock" || exit 4
      continue
    fi
    $waited || echo "waiting for another command's build in build/$preset..." >&2
    waited=true
    # Until that build ends, as its building goes after its lock.
    flock -u "$checking" && flock -s "$building" && flock -u "$building" || exit 4
  done
}
# steps_run: from here on a step of the build runs.  It and say_steps use
# build_quietly's locks.
steps_run() { flock "$building" && flock -u "$checking" || exit 4; }
# say_steps WHAT SAID: copies the build's output and, unless SAID, says at
# the build's first step how many it takes, by ninja's own count ("[1/N] ...",
# as that step ends), and holds building from then on.  A dry run cannot
# tell: it stops at CMake's re-check of its globs, which every build starts
# with and which leaves nothing to do when they did not change.  That check,
# and CMake run again when they did, are no steps of the target's.
say_steps() {
  local what=$1 said=$2 line steps
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "$line"
    $said && continue
    [[ $line =~ ^\[[0-9]+/([0-9]+)\]\ (.*)$ ]] || continue
    steps=${BASH_REMATCH[1]}
    case ${BASH_REMATCH[2]} in 'Re-checking globbed directories...' | 'Re-running CMake...') continue ;; esac
    said=true
    steps_run
    echo "building $what ($steps step$([[ $steps == 1 ]] || echo s))..." >&2
  done
}

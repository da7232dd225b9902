# Sourced by ./run and ./benchmark: builds a target of a preset, its output
# kept aside unless the build fails, and says on stderr beforehand when there
# is something to build, so that a first run is not taken for a hang.
#   build_quietly PRESET TARGET WHAT FIRST_RUN_COST
# WHAT names the build for that line; FIRST_RUN_COST is how long a build from
# nothing takes here.  Nothing is said when nothing changed.  A build that
# fails shows its output and exits 4, hostcall's status for a library it
# cannot load, apart from the 2 of a usage error.
# shellcheck shell=bash
# From the caller: root, the repository's top folder.
: "${root:?build-quietly.sh needs root, the top folder of the repository}"
build_quietly() {
  local preset=$1 target=$2 what=$3 cost=$4 dir=$root/build/$1 log steps
  log=$(mktemp)
  if [[ ! -f $dir/build.ninja ]]; then
    echo "building $what (first run, $cost)..." >&2
    (cd "$root" && cmake --preset "$preset") >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 4; }
  else
    # Ninja's dry run lists the steps a build would take: "[1/N] ...".
    steps=$(cmake --build "$dir" --target "$target" -- -n 2>/dev/null | sed -n 's|^\[1/\([0-9]*\)\].*|\1|p')
    [[ -n $steps ]] && echo "building $what ($steps step$([[ $steps == 1 ]] || echo s))..." >&2
  fi
  cmake --build "$dir" --target "$target" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 4; }
  rm -f "$log"
}

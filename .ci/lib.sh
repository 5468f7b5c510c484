# Sourced by each step of .ci/steps: strict mode, the checkout's root as
# the working folder, and a line that names the step when it fails.
#
# A step exits 0 when it passed, 77 when it could not run here (it says
# why), anything else when it failed. Run one alone from the checkout:
# bash .ci/steps/NAME.
set -euo pipefail
step=$(basename "$0")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scratch=

on_exit() {
  local status=$?
  [ -z "$scratch" ] || rm -rf "$scratch"
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then
    echo "CI step $step failed (status $status)" >&2
  fi
}
trap on_exit EXIT

# skip WHY: the step cannot run here.
skip() {
  echo "CI step $step skipped: $*" >&2
  exit 77
}

# A folder of this step's own, removed when it ends: $scratch.
make_scratch() {
  scratch=$(mktemp -d)
}

# Configures and builds a preset's tree, as far as it is not built yet. The
# presets build with Ninja; a tree that a plain cmake made for another
# generator (build/, by the README's first command) is configured anew, for
# Ninja (--fresh).
build_preset() {
  local errors
  if ! errors=$(cmake --preset "$1" 2>&1 >/dev/null); then
    if ! grep -q '^Does not match the generator used previously' <<<"$errors"; then
      echo "$errors" >&2
      return 1
    fi
    echo "the tree of preset $1 was made for another generator: configuring it anew (--fresh)" >&2
    cmake --preset "$1" --fresh >/dev/null
  elif [ -n "$errors" ]; then
    echo "$errors" >&2
  fi
  cmake --build --preset "$1"
}

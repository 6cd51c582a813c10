#!/usr/bin/env bash
# Installs what applyform needs on Debian 12 (only what is missing), builds it, and then runs
# the program or the whole test suite. Safe to run again; quick once everything is there.
#
#   ./setup.sh run [ARGS...]   build and start applyform (in this terminal)
#   ./setup.sh test            build and run every test: unit, end to end, sanitizers, fuzzing
#   ./setup.sh build           only install and build
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake g++ make pkg-config               # the build
  libgtest-dev libgmock-dev               # unit tests
  libsdl2-dev                             # the window and the audio
  libadplug-dev adplay                    # the song: AdPlug with its OPL emulators
  console-data zlib1g-dev                 # the window's VGA font, read at build time
  tmux xvfb xauth xdotool imagemagick     # end-to-end tests in a terminal and a window
  clang libclang-rt-14-dev                # fuzz targets
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

JOBS=$(nproc 2>/dev/null || echo 2)

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {
  build build
  echo "== unit tests"
  ctest --test-dir build --output-on-failure -j "$JOBS" -LE e2e --timeout 600
  # The end-to-end runs drive the real program in tmux and Xvfb on the wall clock: fewer at a
  # time, and one more try for a run that a loaded machine made miss its moment.
  echo "== end-to-end tests"
  local e2e_jobs=$(( JOBS >= 8 ? 4 : 2 ))
  ctest --test-dir build --output-on-failure -j "$e2e_jobs" -L e2e --timeout 900 --repeat until-pass:2
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  build build-asan -DAPPLYFORM_SANITIZE=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE e2e --timeout 900
  echo "== short fuzz runs"
  for script in platform/frontends/terminal/keys/run_fuzz.sh reader/fuzz/run_fuzz.sh; do
    if [ -x "$script" ]; then
      "$script" "build-fuzz/$(basename "$(dirname "$(dirname "$script")")")-$(basename "$(dirname "$script")")" 20
    fi
  done
  echo "== all tests passed"
}

install_missing
case "${1:-run}" in
  run) shift || true; build build; exec build/applyform "$@" ;;
  test) run_tests ;;
  build) build build ;;
  *) echo "usage: ./setup.sh [run [ARGS...] | test | build]" >&2; exit 2 ;;
esac

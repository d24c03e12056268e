# Shared by the project's scripts: where things are, and installing what a
# step needs from Debian's packages.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ROOT

# Where the set-up steps keep their output.
LOGS=$ROOT/build/logs

# logged LOG COMMAND...: runs a set-up step (a function too) with its output
# in LOG instead of on the screen; when it fails, shows the log and names it,
# so that a failure on a fresh machine says why.
logged() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "FAILED with status $status: $* (its output above, kept in $log)" >&2
  fi
  return "$status"
}

# need_packages [--no-install-recommends] PKG...: installs the packages that
# are missing, as root, or says exactly what to install and fails.
need_packages() {
  local options=()
  if [ "${1:-}" = --no-install-recommends ]; then
    options=("$1")
    shift
  fi
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${options[*]} ${missing[*]}" >&2
    return 1
  fi
  echo "installing ${missing[*]}" >&2
  if [ -z "${RECLIST_APT_UPDATED:-}" ]; then
    logged "$LOGS/apt-update.log" apt-get update
    export RECLIST_APT_UPDATED=1
  fi
  logged "$LOGS/apt-install.log" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -o DPkg::Lock::Timeout=600 "${options[@]}" "${missing[@]}"
}

# The packages every Linux build and test needs.
LINUX_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev python3 locales git)

# The packages the Windows builds and their tests under Wine need, on top of
# the Linux ones (cmake, ninja, googletest's sources, python3, locales).
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  wine64 xvfb)

# configure_and_build PRESET [CMAKE_ARGS...]: configures and builds the
# preset, unless RECLIST_BUILT (a list of presets, set by scripts/test) names
# it: then it has been built once for the stages that share it, which run
# side by side and must not build it again under each other.
configure_and_build() {
  local preset=$1
  shift
  case " ${RECLIST_BUILT:-} " in
    *" $preset "*)
      echo "build/$preset: built before this stage"
      return 0
      ;;
  esac
  local werror=()
  [ "${CI:-}" = true ] && werror=(-DRECLIST_WERROR=ON)
  logged "$LOGS/configure-$preset.log" cmake --preset "$preset" "${werror[@]}" "$@"
  cmake --build --preset "$preset"
}

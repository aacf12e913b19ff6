# Sourced by the project's scripts. `need_packages PACKAGE...` makes sure that
# Debian packages are installed. As root it installs the missing ones (apt-get
# update first; the i386 architecture for an :i386 package); as a user with
# sudo it says what it will install and does it through sudo; otherwise it
# names the one command that would, and stops the script.
need_packages() {
  local missing=() p i386=0 command as=()
  for p in "$@"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
  done
  [ ${#missing[@]} = 0 ] && return 0
  for p in "${missing[@]}"; do
    case $p in *:i386) dpkg --print-foreign-architectures | grep -qx i386 || i386=1 ;; esac
  done
  command="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  [ $i386 = 1 ] && command="dpkg --add-architecture i386 && $command"
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing packages: ${missing[*]}" >&2
      echo "As root, run: $command" >&2
      exit 1
    fi
    as=(sudo)
    echo "Installing through sudo: ${missing[*]}"
  else
    echo "Installing: ${missing[*]}"
  fi
  local log
  log=$(mktemp /tmp/orvelune-apt.XXXXXX)
  # In a session of its own: a Ctrl-C of the script, or its stop of its
  # lanes, leaves an install under way to finish, never a half-configured
  # package.
  if ! "${as[@]}" env DEBIAN_FRONTEND=noninteractive setsid -w sh -c "$command" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "Installing failed (log: $log). As root, run: $command" >&2
    exit 1
  fi
  rm -f "$log"
}

# What every build needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsndfile1-dev libsoxr-dev)

#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Idempotent: packages
# already present are not fetched again.
#
# Another package manager run (unattended upgrades, a second checkout's script) may hold the
# package database: the script then waits for it, saying so, instead of failing. The locks waited
# for are the package manager's own; SORVANTO_PACKAGE_LOCKS (blank-separated paths) names others,
# which the tests use. SORVANTO_PACKAGE_LOCK_WAIT is the longest wait in seconds (default 1800).
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format googletest libgtest-dev
  qt6-base-dev qt6-qpa-plugins
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-server firebird3.0-utils
  fonts-noto-cjk xvfb xauth xdotool xclip x11-utils iproute2 locales
  desktop-file-utils libxml2-utils dpkg-dev imagemagick debootstrap
  fcitx5 fcitx5-mozc fcitx5-frontend-qt6 dbus-daemon dbus-bin
)

read -r -a package_locks <<<"${SORVANTO_PACKAGE_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"
lock_wait=${SORVANTO_PACKAGE_LOCK_WAIT:-1800}

# True while some process holds a lock of either kind (fcntl, as dpkg and apt take them, or
# flock) on the file: /proc/locks lists both, by the file's device and inode.
lock_held() {
  local path=$1 inode
  [ -e "$path" ] || return 1
  inode=$(stat -L -c %i "$path" 2>/dev/null) || return 1
  awk -v inode="$inode" '{ n = split($0, f, " "); for (i = 1; i <= n; i++)
                             if (f[i] ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) { split(f[i], d, ":");
                               if (d[3] == inode) found = 1 } }
                         END { exit !found }' /proc/locks
}

# Waits until no package manager holds its locks, so that the package states read next are not
# those of a run half done.
wait_for_package_manager() {
  local waited=0 path held
  while :; do
    held=""
    for path in "${package_locks[@]}"; do
      if lock_held "$path"; then
        held=$path
        break
      fi
    done
    [ -z "$held" ] && return 0
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "install-deps: $held is still held after ${lock_wait} s; giving up" >&2
      exit 1
    fi
    [ $((waited % 30)) -eq 0 ] && echo "install-deps: another package manager holds $held; waiting" >&2
    sleep 1
    waited=$((waited + 1))
  done
}

# Prints the packages named that are not installed. A package is installed when dpkg says so,
# also while its triggers wait to run: they run at the end of whichever package manager run set
# them going.
not_installed() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && ($4 == "installed" || $4 ~ /^triggers-(pending|awaited)$/) { print $1 }')
  printf '%s\n' "$@" | grep -vxF -f <(printf '%s\n' "$installed") || true
}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# Runs an apt-get command, waiting for the package manager's locks: apt itself waits for the
# dpkg lock (DPkg::Lock::Timeout), and a run that lost the race for the lists lock is tried again.
apt_get() {
  local tries=0 out status
  while :; do
    wait_for_package_manager
    out=$(mktemp)
    status=0
    $sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2> >(tee "$out" >&2) || status=$?
    if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$out" && [ "$tries" -lt 60 ]; then
      rm -f "$out"
      tries=$((tries + 1))
      sleep 5
      continue
    fi
    rm -f "$out"
    return "$status"
  done
}

# The locales the program and its tests run under: Japanese as the operators have it, and US
# English. Qt takes the formats from LANG/LC_* by itself, but without the C library's locale the
# program starts with a warning and falls back to C.UTF-8 for everything else.
ensure_locales() {
  local wanted=() name
  for name in ja_JP en_US; do
    locale -a 2>/dev/null | grep -qix "$name.utf-\?8" || wanted+=("$name")
  done
  [ ${#wanted[@]} -eq 0 ] && return 0
  for name in "${wanted[@]}"; do
    $sudo sed -i "s/^# *\($name.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$name.UTF-8 UTF-8" /etc/locale.gen ||
      echo "$name.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
}

wait_for_package_manager
mapfile -t missing < <(not_installed "${packages[@]}")

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locales
  exit 0
fi
echo "install-deps: installing ${#missing[@]} missing Debian packages (on a fresh machine a few minutes)"
export DEBIAN_FRONTEND=noninteractive
# The server package must not start the system-wide service: the tests run a private instance.
policy_added=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  policy_added=1
fi
trap '[ $policy_added -eq 1 ] && $sudo rm -f /usr/sbin/policy-rc.d' EXIT
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locales

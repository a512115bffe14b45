#!/usr/bin/env bash
# The Debian package on a clean, minimal Debian 12: run on demand, as root (it makes a chroot),
# not by ctest; it takes a few minutes and fetches packages from the Debian mirror.
#
#   tests/package_chroot_test.sh [BUILD_DIR]       (default: build)
#
# It builds the program and `cpack -G DEB` in BUILD_DIR, makes a Debian 12 chroot with
# debootstrap (--variant=minbase; kept as BUILD_DIR/debian12-minbase.tar for the next run) and
# installs the package there with apt, recommendations left out, so only its dependencies come
# in. Then, as a new user with no profile, with the chroot's own libraries and a display of an
# Xvfb of this machine's: the first start shows the fatal failure box with its guidance;
# `sorvanto --make-demo` makes the demo; the program starts, logs on and opens both tables, whose
# first rows (copied from each grid with Ctrl+Shift+C) are the demo's; after 終了, isql-fb in the
# chroot reads both tables. Screenshots of the box and of the window with both tables open go to
# $SORVANTO_SCREENSHOTS, else BUILD_DIR/package-test/.
#
# SORVANTO_DEBIAN_MIRROR names the mirror (default http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd -P)
mirror=${SORVANTO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
shots=${SORVANTO_SCREENSHOTS:-$build/package-test}
cache=$build/debian12-minbase.tar
user=tanaka

# shellcheck source=tests/xvfb_program.sh
. tests/xvfb_program.sh
step() {
  echo "== $* ($(date +%T))"
}

[ "$(id -u)" = 0 ] || fail "run as root: it makes a chroot"
for tool in debootstrap Xvfb xdotool xclip xdpyinfo import cpack; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d /var/tmp/sorvanto-chroot.XXXXXX)
root=$work/root
xvfb_pid=""
program_pid=""
# Nothing under the chroot is removed while anything is mounted there: a bound /dev would go
# with it.
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  for mount in "$root/dev" "$root/proc"; do
    if mountpoint -q "$mount"; then
      umount -R "$mount" || umount -R -l "$mount" || true
    fi
  done
  if grep -qF " $root/" /proc/mounts; then
    echo "still mounted under $root; left in place" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "building the program and its package in $build"
cmake --build "$build" -j"$(nproc)" --target sorvanto >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; fail "the build failed"; }
rm -f "$build"/sorvanto_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
package=$(compgen -G "$build/sorvanto_*.deb" | head -n 1)
[ -n "$package" ] || fail "cpack made no package"
ok "built $(basename "$package") ($(du -k "$package" | cut -f1) KB)"

step "a bare Debian 12"
mkdir -p "$root"
if [ ! -s "$cache" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; fail "debootstrap failed"; }
  tar -C "$root" -cf "$cache.part" . && mv "$cache.part" "$cache"
else
  tar -C "$root" -xf "$cache"
fi
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No service of a package starts inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
# shellcheck disable=SC2016 # dpkg-query's own format
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/before.txt"
ok "Debian $(cat "$root/etc/debian_version") minbase, $(wc -l <"$work/before.txt") packages"

step "installing the package with its dependencies"
cp "$package" "$root/tmp/sorvanto.deb"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update failed"; }
started=$(date +%s)
in_root apt-get install -y --no-install-recommends /tmp/sorvanto.deb >>"$work/apt.log" 2>&1 ||
  { tail -n 40 "$work/apt.log"; fail "apt-get install of the package failed"; }
took=$(($(date +%s) - started))
if grep -E '^(E|W): |dpkg: (warning|error)|[Ee]rror' "$work/apt.log" | grep -v '^W: Download is performed unsandboxed' >"$work/apt-problems.txt"; then
  cat "$work/apt-problems.txt" >&2
  fail "installing the package printed errors or warnings"
fi
[ -z "$(in_root dpkg --audit)" ] || fail "dpkg --audit finds packages half installed"
in_root apt-get check >/dev/null 2>&1 || fail "apt-get check finds broken dependencies"
# shellcheck disable=SC2016
in_root dpkg-query -W -f '${Package}\n' | sort >"$work/after.txt"
added=$(comm -13 "$work/before.txt" "$work/after.txt" | wc -l)
ok "the package installed cleanly in ${took} s with $((added - 1)) packages it depends on"
for needed in qt6-qpa-plugins firebird3.0-server-core libfbclient2 firebird3.0-utils; do
  grep -qx "$needed" "$work/after.txt" || fail "$needed did not come with the package"
done
grep -Eqx 'fonts-noto-cjk|fonts-ipafont-gothic|fonts-vlgothic' "$work/after.txt" ||
  fail "no Japanese font came with the package"
ok "the platform plugins, a Japanese font, the Firebird client, engine and isql-fb came with it"

step "a new user with no profile"
in_root useradd -m -s /bin/bash "$user"
home=/home/$user
drives=$home/.local/share/sorvanto/drives
# A process of the new user in the chroot, with the chroot's libraries.
as_user() {
  chroot --userspec="$user:$user" "$root" env -i PATH=/usr/bin:/bin HOME="$home" \
    LANG=C.UTF-8 USER="$user" DISPLAY="${DISPLAY:-}" "$@"
}

# A display of this machine's; the chroot shares the network namespace, so its programs reach
# Xvfb's abstract socket.
start_xvfb "$work"
mkdir -p "$shots"

as_user sorvanto >"$work/run1.log" 2>&1 &
program_pid=$!
box=$(wait_window 'アプリケーション エラー') || { cat "$work/run1.log"; fail "no fatal failure box at the first start"; }
text=$(copied "$box" ctrl+c) || fail "the box gave no text with Ctrl+C"
import -window "$box" "$shots/chroot-first-start-box.png" || echo "no screenshot" >&2
printf '%s\n' "$text" | sed -n 4p | grep -q '^TDriverError がモジュール sorvanto の 00000000 で発生しました。$' ||
  { printf '%s\n' "$text"; fail "the box does not begin with the failure"; }
for said in "は $drives/c/firebird/document.fdb です（ファイルがありません）" \
  "は $drives/c/DOCUMENT/Connection.ini です（ファイルがありません）" 'sorvanto --make-demo で作れます'; do
  grep -qF "$said" <<<"$text" || { printf '%s\n' "$text"; fail "the box does not say '$said'"; }
done
answer_box "$box"
wait_exit
[ "$status" = 1 ] || fail "exit status $status after the first start's box, expected 1"
ok "the first start showed the fatal failure box with the paths it looked for and the demo maker, and ended with status 1"

as_user sorvanto --make-demo >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "--make-demo failed"; }
cat "$work/demo.log"
grep -qF "database created: $drives/c/firebird/document.fdb" "$work/demo.log" ||
  fail "--make-demo did not say it made the database"
ok "sorvanto --make-demo made the demo in the user's drives folder"

step "the program on the demo"
as_user sorvanto >"$work/run2.log" 2>&1 &
program_pid=$!
window=$(wait_window '^Sorvanto$') || { cat "$work/run2.log"; fail "no main window"; }
eval "$(xdotool getwindowgeometry --shell "$window")"
at() { awk -v v="$1" -v w="$WIDTH" 'BEGIN { printf "%d", v * w / 484 + 0.5 }'; }
click_at() { xdotool mousemove --window "$window" "$(at "$1")" "$(at "$2")" click 1; }
# Logon, until its box shows (a click before the window is ready for it is lost).
box=""
for _ in 1 2 3 4 5; do
  click_at 285 12
  for _ in $(seq 50); do
    box=$(xdotool search --onlyvisible --name '^Sorvanto$' 2>/dev/null | grep -vx "$window" | head -n 1 || true)
    [ -n "$box" ] && break 2
    sleep 0.1
  done
done
[ -n "$box" ] || { cat "$work/run2.log"; fail "no box after Logon"; }
text=$(copied "$box" ctrl+c) || fail "the logon box gave no text"
grep -qx 'データベースに接続しました' <<<"$text" || { printf '%s\n' "$text"; fail "the logon did not succeed"; }
answer_box "$box"
ok "Logon connected to the demo database"
# Opens a table with its view button and copies the titles and its first row from the grid;
# repeated until the copy holds a row (a click before the view is open finds nothing to copy).
first_row() {
  local button_y=$1 row_y=$2 text
  for _ in 1 2 3 4 5; do
    click_at 429 "$button_y"
    sleep 1
    error=$(xdotool search --onlyvisible --name '^Sorvanto$' 2>/dev/null | grep -vx "$window" | head -n 1 || true)
    if [ -n "$error" ]; then
      copied "$error" ctrl+c >&2 || true
      fail "opening the table showed a box"
    fi
    click_at 70 "$row_y"
    text=$(copied "$window" ctrl+shift+c || true)
    if [ "$(wc -l <<<"$text")" -ge 2 ]; then
      printf '%s\n' "$text"
      return 0
    fi
  done
  return 1
}
keywords=$(first_row 44 84) || { cat "$work/run2.log"; fail "KEY_WORDS did not open"; }
[ "$(sed -n 1p <<<"$keywords")" = $'KEYWORD_NO\tID\tKEY_WORD\tUSER_NAME\tTS' ] &&
  sed -n 2p <<<"$keywords" | grep -q $'^1\t3\tデータベース\tSYSDBA\t' ||
  { printf '%s\n' "$keywords"; fail "the KEY_WORDS grid does not show the demo's first row"; }
memos=$(first_row 212 250) || { cat "$work/run2.log"; fail "MEMO did not open"; }
[ "$(sed -n 1p <<<"$memos")" = $'INPUTNO\tTITLE\tUSER_NAME\tTS' ] &&
  sed -n 2p <<<"$memos" | grep -q $'^1\t会議の議事録\tSYSDBA\t' ||
  { printf '%s\n' "$memos"; fail "the MEMO grid does not show the demo's first row"; }
import -window "$window" "$shots/chroot-both-tables.png" || echo "no screenshot" >&2
ok "KEY_WORDS and MEMO opened, each grid showing the demo's first row"
click_until_exit "$window" 212 12 # 終了
[ "$status" = 0 ] || { cat "$work/run2.log"; fail "exit status $status after 終了, expected 0"; }
ok "終了 ended the program with status 0"

# isql-fb in the chroot, embedded, with a lock folder of the user's own.
counts=$(printf 'set list on;\nselect (select count(*) from KEY_WORDS) as KEYWORDS, (select count(*) from MEMO) as MEMOS from rdb$database;\n' |
  as_user sh -c 'mkdir -m 700 -p /tmp/isql-lock && FIREBIRD_LOCK=/tmp/isql-lock isql-fb -q -user SYSDBA "$0"' \
    "$drives/c/firebird/document.fdb" 2>&1) || { printf '%s\n' "$counts"; fail "isql-fb could not read the demo database"; }
grep -Eq '^KEYWORDS +12$' <<<"$counts" && grep -Eq '^MEMOS +12$' <<<"$counts" ||
  { printf '%s\n' "$counts"; fail "isql-fb does not find the demo's 12 rows in each table"; }
ok "isql-fb in the chroot reads the 12 rows of each table"
echo "screenshots: $shots/chroot-first-start-box.png $shots/chroot-both-tables.png"
echo "$passed passed, 0 failed"

#!/usr/bin/env bash
# The real program under Xvfb with a real input method: fcitx5 with mozc, turned on by default,
# reaching the program through fcitx5-frontend-qt6 on a session bus of the test's own, as a
# Japanese operator (LANG=ja_JP.UTF-8) types. On the demo database: a word typed and converted on
# a closed cell goes in whole, four times in a row on different rows; a conversion still under
# way when Post is clicked is sent; digits typed with the IME on (full-width) go into the integer
# column ID as a number; a two-clause title goes into MEMO; Escape during a composition cancels
# it and the cell keeps its word. Each case checks the cell (copied with Ctrl+C) and the database
# (isql-fb, a second attachment).
#
# Mozc refuses to run as root: when the test runs as root, the input-method side (the bus,
# fcitx5 and mozc) runs as the user sorvanto-ime, created here when missing, in a folder of the
# test's that this user owns; otherwise it runs as the test's own user.
#
#   tests/ime_test.sh PROGRAM SCRIPTS_DIR
set -euo pipefail
program=$1
scripts=$2

work=$(mktemp -d)
xvfb_pid=""
bus_pid=""
fcitx_pid=""
program_pid=""
# The processes that fcitx5 started for the input method (mozc_server), which outlive it: those
# whose HOME is the test's.
ime_helpers() {
  local pid
  for pid in $(pgrep -u "${ime_user:-$(id -un)}" 2>/dev/null || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$work/ime/home"; then
      echo "$pid"
    fi
  done
}
cleanup() {
  local status=$? pid helpers
  # Everything is stopped and removed, whatever fails on the way.
  set +e
  helpers=$(ime_helpers)
  for pid in "$program_pid" "$fcitx_pid" $helpers "$bus_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  # Nothing may still write into the folder while it is removed.
  wait 2>/dev/null || true
  for pid in $helpers; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

passed=0
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/program.log "$work"/fcitx5.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  echo "$passed passed, 1 failed" >&2
  exit 1
}
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}

for command in fcitx5 fcitx5-remote dbus-daemon xdotool xclip isql-fb Xvfb; do
  command -v "$command" >/dev/null || fail "$command not found (scripts/install-deps.sh installs it)"
done
[ -e /usr/share/fcitx5/inputmethod/mozc.conf ] || fail "fcitx5-mozc is not installed"
compgen -G "/usr/lib/*/qt6/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so" \
  >/dev/null || fail "fcitx5-frontend-qt6 is not installed"

# The input method's user, and a folder of its own inside the test's (which it may only pass).
# as_ime runs a command as that user in place of the background shell that calls it, so that $!
# is the command's own process.
if [ "$(id -u)" -eq 0 ]; then
  ime_user=sorvanto-ime
  if ! id -u "$ime_user" >/dev/null 2>&1; then
    # Another run may create it at the same moment.
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$ime_user" 2>/dev/null || id -u "$ime_user" >/dev/null ||
      fail "cannot create the user $ime_user"
  fi
  as_ime() { exec setpriv --reuid="$ime_user" --regid="$ime_user" --init-groups "$@"; }
  chmod 711 "$work"
else
  ime_user=$(id -un)
  as_ime() { exec "$@"; }
fi
ime=$work/ime
mkdir -p "$ime"/{home,config/fcitx5,data,cache,run}
# The mozc input method after the keyboard, active in every new input context.
cat >"$ime/config/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
EOF
cat >"$ime/config/fcitx5/config" <<'EOF'
[Behavior]
ActiveByDefault=True
ShareInputState=No
EOF
# A session bus on a socket in that folder, which the program's user may use too.
cat >"$ime/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$ime/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="$ime_user"/>
    <allow user="$(id -un)"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$ime_user:$ime_user" "$ime"
fi
chmod 700 "$ime" "$ime/run"

# A display of our own (see program_test.sh).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY
for _ in $(seq 300); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

as_ime dbus-daemon --config-file="$ime/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 300); do
  [ -S "$ime/run/bus" ] && break
  sleep 0.1
done
[ -S "$ime/run/bus" ] || { cat "$work/bus.log" >&2; fail "the session bus did not start"; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$ime/run/bus"

as_ime env -i PATH=/usr/bin:/bin HOME="$ime/home" XDG_CONFIG_HOME="$ime/config" \
  XDG_DATA_HOME="$ime/data" XDG_CACHE_HOME="$ime/cache" XDG_RUNTIME_DIR="$ime/run" \
  DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" LANG=ja_JP.UTF-8 \
  fcitx5 --disable=wayland,waylandim,kimpanel,notificationitem,notifications,xim,ibusfrontend,fcitx4frontend,clipboard \
  >"$work/fcitx5.log" 2>&1 &
fcitx_pid=$!
ready=""
for _ in $(seq 300); do
  if dbus-send --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 2>/dev/null | grep -q 'true'; then
    ready=yes
    break
  fi
  kill -0 "$fcitx_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || fail "fcitx5 did not start on the test's bus"
ok "fcitx5 runs as $ime_user on the test's display and session bus"

# The program, its demo database and folders in the test's own folder.
export SORVANTO_DRIVES=$work/drives
export XDG_STATE_HOME=$work/state
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset QT_QPA_PLATFORM
bash "$scripts/seed-demo.sh" >"$work/seed.log" 2>&1 || { cat "$work/seed.log"; fail "seeding"; }
# shellcheck source=scripts/firebird-root.sh
. "$scripts/firebird-root.sh"
isql_root=$(cd "$work" && pwd -P)/fbroot
mkdir -p "$isql_root"
link_firebird_root /usr/lib/x86_64-linux-gnu/firebird/3.0 "$isql_root" firebird.conf databases.conf
printf 'ServerMode = SuperClassic\n' >"$isql_root/firebird.conf"
: >"$isql_root/databases.conf"
scalar() {
  printf '%s\n' "$1" | FIREBIRD=$isql_root isql-fb -q -ch UTF8 -user SYSDBA \
    "$SORVANTO_DRIVES/c/firebird/document.fdb" | sed '/^[[:space:]]*$/d' | tail -n 1 |
    sed 's/^[[:space:]]*//; s/[[:space:]]*$//'
}
# Waits until a one-value query gives the expected value.
wait_value() {
  local query=$1 expected=$2 got=""
  for _ in $(seq 100); do
    got=$(scalar "$query")
    [ "$got" = "$expected" ] && return 0
    sleep 0.2
  done
  echo "database: '$got', expected '$expected'" >&2
  return 1
}

LANG=ja_JP.UTF-8 QT_IM_MODULE=fcitx "$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Sorvanto$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
  sleep 0.1
done
[ -n "$window" ] || fail "no main window"
WIDTH=""
eval "$(xdotool getwindowgeometry --shell "$window")"
at() { awk -v v="$1" -v w="$WIDTH" 'BEGIN { printf "%d", v * w / 484 + 0.5 }'; }
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# Visible button `slot` (from 0) of the navigator whose stored top is `top`: First, Prior, Next,
# Last, Delete, Edit, Post, Cancel, Refresh.
click_nav() {
  local slot=$1 top=$2 width
  width=$(at 234)
  width=$((width - width % 9))
  click_at "$(($(at 48) + slot * (width / 9) + width / 18))" "$(($(at "$top") + $(at 25) / 2))"
}
keys() { xdotool key --clearmodifiers "$@"; }
romaji() { xdotool type --delay 40 "$1"; }

# Logs on from the keyboard and answers the box.
xdotool windowfocus --sync "$window"
keys ctrl+Tab ctrl+Tab Tab space
box=""
for _ in $(seq 300); do
  box=$(xdotool search --onlyvisible --name '^Sorvanto$' 2>/dev/null | grep -vx "$window" | head -n 1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no logon box"
for _ in $(seq 10); do
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  keys Return
  for _ in $(seq 30); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$box" || break 2
    sleep 0.1
  done
done

# The current cell's text as the grid copies it with Ctrl+C.
cell_text() {
  local text=""
  xclip -selection clipboard -i </dev/null >/dev/null 2>&1
  for _ in $(seq 5); do
    keys ctrl+c
    for _ in $(seq 20); do
      text=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true)
      [ -n "$text" ] && break 2
      sleep 0.1
    done
  done
  printf '%s' "$text"
}
# Waits until the current cell copies as the expected text.
wait_cell() {
  local expected=$1 got=""
  for _ in $(seq 20); do
    got=$(cell_text)
    [ "$got" = "$expected" ] && return 0
    sleep 0.2
  done
  echo "cell: '$got', expected '$expected'" >&2
  return 1
}
# The keyboard to row `row` (from 1), column `column` (from 0) of the grid that has it, its editor
# closed.
go_to() {
  local row=$1 column=$2 moves=(Escape ctrl+Home Escape Home)
  for _ in $(seq $((row - 1))); do moves+=(Down); done
  for _ in $(seq "$column"); do moves+=(Right); done
  keys "${moves[@]}"
}
# The input method's state in the focused input context: 2 when it is on.
ime_on() {
  for _ in $(seq 100); do
    [ "$(fcitx5-remote 2>/dev/null || true)" = 2 ] && return 0
    sleep 0.1
  done
  return 1
}

# KEY_WORDS open, the keyboard on its first cell once the view shows it.
opened=""
for _ in 1 2 3; do
  click_at "$(at 429)" "$(at 44)" # ShowKeywordButton
  click_at "$(at 70)" "$(at 84)"  # DBGrid1, first data row
  go_to 1 0
  if wait_cell 1 2>/dev/null; then
    opened=yes
    break
  fi
done
[ -n "$opened" ] || fail "KEY_WORDS did not open"
ime_on || fail "the input method is not on in the grid"
ok "logged on and opened KEY_WORDS, the input method on in the grid"

# 1. toukyou, Space, Return on the closed KEY_WORD cell of rows 1 to 4; Return writes the word
# and Down posts it (the Escape that begins the next move would otherwise cancel the edit); Next
# sends them.
for row in 1 2 3 4; do
  go_to "$row" 2
  romaji toukyou
  keys space Return
  keys Return
  wait_cell 東京 || fail "row $row: the cell does not hold exactly 東京 after toukyou, Space, Return"
  keys Down
done
click_nav 2 174 # Next
wait_value "select count(*) from KEY_WORDS where KEYWORD_NO between 1 and 4 and KEY_WORD = '東京';" 4 ||
  fail "the database does not hold 東京 in rows 1 to 4"
ok "4 of 4 words composed on closed cells are exactly 東京, in the cells and in the database"

# 2. kensaku, Space, and Post clicked while the conversion is still under way.
go_to 5 2
romaji kensaku
keys space
click_nav 6 174 # Post
wait_value "select KEY_WORD from KEY_WORDS where KEYWORD_NO = 5;" 検索 ||
  fail "the word being converted when Post was clicked did not reach the database"
keys Escape
wait_cell 検索 || fail "row 5: the cell does not hold 検索 after Post"
ok "Post clicked during a conversion sent the composed word 検索"

# 3. 123 with the IME on into ID: full-width １２３, stored as 123.
go_to 6 1
romaji 123
keys Return
keys Return
wait_cell 123 || fail "row 6: ID does not show 123 after １２３ was committed"
click_nav 2 174 # Next
wait_value "select ID from KEY_WORDS where KEYWORD_NO = 6;" 123 ||
  fail "the digits typed with the IME on did not store 123 in ID"
ok "１２３ typed with the IME on into ID stored 123"

# 4. Escape during a composition: the composition goes, then the edit; 予定 stays.
go_to 7 2
romaji toukyou
keys Escape
keys Escape
wait_cell 予定 || fail "row 7: the cell lost 予定 after Escape during a composition"
click_nav 2 174 # Next
sleep 1
[ "$(scalar "select KEY_WORD from KEY_WORDS where KEYWORD_NO = 7;")" = 予定 ] ||
  fail "a composition cancelled with Escape changed the database"
ok "Escape cancelled the composition and then the edit: 予定 stayed in the cell and the database"

# 5. A two-clause title in MEMO's first row.
click_at "$(at 429)" "$(at 212)" # MemoButton
opened=""
for _ in 1 2 3; do
  click_at "$(at 70)" "$(at 250)" # DBGrid2, first data row
  go_to 1 0
  if wait_cell 1 2>/dev/null; then
    opened=yes
    break
  fi
  click_at "$(at 429)" "$(at 212)"
done
[ -n "$opened" ] || fail "MEMO did not open"
go_to 1 1
romaji kaiginogijirokuwoshuusei
keys space Return
keys Return
wait_cell 会議の議事録を修正 || fail "the MEMO title is not 会議の議事録を修正"
click_nav 2 335 # Next of DBNavigator2
wait_value "select TITLE from MEMO where INPUTNO = 1;" 会議の議事録を修正 ||
  fail "the two-clause title did not reach the database"
ok "a two-clause title composed in MEMO reached the cell and the database whole"

kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
echo "$passed passed, 0 failed"

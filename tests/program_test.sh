#!/usr/bin/env bash
# The real program under Xvfb, scenario by scenario; each runs on a display, a demo database and
# folders of its own, so that scenarios run at the same time as each other and as other tests.
#
# start-and-exit   With the demo profile and database the program shows its window; the exit
#                  button ends it with status 0, and so does a termination signal.
# operators-work   An operator logs on from the keyboard, opens both tables, deletes a row of each
#                  through its navigator, types into each grid reached with Ctrl+Tab and
#                  Ctrl+Shift+Tab, finds a row with Ctrl+F and types into it, takes a change back
#                  with Ctrl+Z and sends another with Ctrl+S, and isql-fb finds the changes in the
#                  database file. Tab and Shift+Tab lead out of the grids while they are closed.
# held-row         An apply that waits for a row another process holds is cancelled from its
#                  progress box, once with a mouse click on キャンセル and once with Escape: the
#                  error box says so, the program goes on, nothing reaches the database, and once
#                  the row is free the next click sends the change.
# unsent-changes   A change left unsent at 終了 or by a SIGKILL comes back at the next start and is
#                  sent once; one dropped by 表示 never does; one whose row changed meanwhile goes
#                  to the conflicts file; a damaged journal is moved aside.
# fatal-box        With the stored database missing, the fatal failure box appears, no main window
#                  is ever shown, and dismissing the box (or a termination signal) ends it with
#                  status 1.
# With SORVANTO_SCREENSHOTS set to a folder, a picture of the open find bar is saved there.
#
#   tests/program_test.sh PROGRAM SCRIPTS_DIR [SCENARIO...]     (no scenario: every one, in turn)
set -euo pipefail
program=$1
scripts=$2

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
holder_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "$passed passed, 1 failed" >&2
  exit 1
}

# Each check that held says so and is counted.
passed=0
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}

# A display of our own: Xvfb picks a free number itself and writes it out, so that runs at the
# same time never race for one. -noreset: by default the server resets whenever its last client
# leaves, and a program started at that moment (the next step's) cannot connect.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY=$display
for _ in $(seq 300); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"

export SORVANTO_DRIVES=$work/drives
# The journals of unsent changes in a state folder of the test's own.
export XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM
# In a sanitizer build the program still runs under AddressSanitizer and UBSan, but without the
# leak check at exit: LeakSanitizer's tracer has crashed among the embedded engine's threads
# while the whole program shut down, failing the run by chance. The library and widget tests
# keep the leak check.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
bash "$scripts/seed-demo.sh" >"$work/seed.log" 2>&1 || { cat "$work/seed.log"; fail "seeding"; }

# Waits for a visible window whose name matches; prints its id.
wait_window() {
  local name=$1 id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    if ! kill -0 "$program_pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Waits for the program to end and sets `status` to its exit status. Runs in this shell, not a
# subshell, so that it can reap the program.
wait_exit() {
  for _ in $(seq 300); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      status=0
      wait "$program_pid" || status=$?
      program_pid=""
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}

# Runs SQL with isql-fb on the demo database, embedded, in a Firebird root that shares the file
# with the running program; prints the output without blank lines.
# shellcheck source=scripts/firebird-root.sh
. "$scripts/firebird-root.sh"
isql_root=$(cd "$work" && pwd -P)/fbroot
mkdir -p "$isql_root"
link_firebird_root /usr/lib/x86_64-linux-gnu/firebird/3.0 "$isql_root" firebird.conf databases.conf
printf 'ServerMode = SuperClassic\n' >"$isql_root/firebird.conf"
: >"$isql_root/databases.conf"
isql() {
  printf '%s\n' "$1" | FIREBIRD=$isql_root isql-fb -q -ch UTF8 -user SYSDBA \
    "$SORVANTO_DRIVES/c/firebird/document.fdb" | sed '/^[[:space:]]*$/d'
}

# The last line of a query's output without its blanks: the value of a one-value query.
scalar() {
  isql "$1" | tail -n 1 | tr -d ' '
}

# Waits until a count query gives the expected number: the apply that a click starts may still
# be running when the check begins.
wait_count() {
  local query=$1 expected=$2 got
  for _ in $(seq 100); do
    got=$(scalar "$query")
    [ "$got" = "$expected" ] && return 0
    sleep 0.2
  done
  echo "count: $got, expected $expected" >&2
  return 1
}

# Prints the id of a visible window whose name matches, other than the windows `except...`.
other_window() {
  local name=$1 id except=()
  shift
  for id in "$@"; do
    except+=(-e "$id")
  done
  xdotool search --onlyvisible --name "$name" 2>/dev/null | grep -vxF "${except[@]}" | head -n 1
}

# Waits for a visible window whose name matches other than the windows `except...`; prints its id.
wait_other_window() {
  local id
  for _ in $(seq 300); do
    id=$(other_window "$@" || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Answers a box with Return: gives it the keyboard focus and presses Return, again every three
# seconds while the box stays, since on a busy machine a key can reach the box before it is ready
# for it and be lost.
answer_box() {
  local box=$1
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key --clearmodifiers Return
    for _ in $(seq 30); do
      xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$box" || return 0
      sleep 0.1
    done
  done
  fail "the box $box did not close"
}

# Starts the program with the environment assignments given, its output in the log named, and
# waits for its main window: sets `window`, its geometry (WIDTH, HEIGHT) and `log`.
start_program() {
  log=$work/$1
  shift
  env "$@" "$program" >"$log" 2>&1 &
  program_pid=$!
  window=$(wait_window '^Sorvanto$') || { cat "$log"; fail "no main window"; }
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
# The stored layout is 484 pixels wide, scaled for the font in use.
at() { awk -v v="$1" -v w="$WIDTH" 'BEGIN { printf "%d", v * w / 484 + 0.5 }'; }
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# The centre of visible button `slot` (from 0) of the navigator whose stored top is `top`.
nav_button() {
  local slot=$1 top=$2 width
  width=$(at 234)
  width=$((width - width % 9))
  echo "$(($(at 48) + slot * (width / 9) + width / 18)) $(($(at "$top") + $(at 25) / 2))"
}
# The Down presses from the first row of KEY_WORDS to a keyword's row.
downs_to() {
  echo $(($1 - $(scalar 'select min(KEYWORD_NO) from KEY_WORDS;')))
}
# Logs on from the keyboard (out of both closed grids to LogonButton) and opens KEY_WORDS.
log_on_and_open_keywords() {
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers ctrl+Tab ctrl+Tab Tab space
  box=$(wait_other_window '^Sorvanto$' "$window") || { cat "$log"; fail "no logon box"; }
  answer_box "$box"
  click_at "$(at 429)" "$(at 44)" # ShowKeywordButton
}

# Cancelling an apply that waits for a row another process holds. isql-fb changes the row and
# keeps its transaction open: it reads its statements from a FIFO that stays open until the row
# is released. The word typed into that row's KEY_WORD and Next start an apply that waits for the
# row; its progress box comes, and キャンセル (clicked, or Escape) stops it: the error box says the
# update was cancelled, the program goes on, and the database does not hold the word. Once the
# row is free, the next click on Next sends the word, once.
hold_row() {
  local keyword=$1
  rm -f "$work/hold.in" "$work/hold.out"
  mkfifo "$work/hold.in"
  FIREBIRD=$isql_root isql-fb -q -ch UTF8 -user SYSDBA "$SORVANTO_DRIVES/c/firebird/document.fdb" \
    <"$work/hold.in" >"$work/hold.out" 2>&1 &
  holder_pid=$!
  exec 7>"$work/hold.in"
  # The select answers only when the change is in place in the open transaction.
  printf '%s\n' "update KEY_WORDS set KEY_WORD = 'held' where KEYWORD_NO = $keyword;" \
    "select 'HOLDING' from KEY_WORDS where KEYWORD_NO = $keyword and KEY_WORD = 'held';" >&7
  for _ in $(seq 300); do
    grep -q '^HOLDING' "$work/hold.out" && return 0
    grep -q 'failed' "$work/hold.out" && break
    sleep 0.1
  done
  cat "$work/hold.out" >&2
  return 1
}
release_row() {
  printf '%s\n' 'rollback;' 'quit;' >&7
  exec 7>&-
  for _ in $(seq 300); do
    if ! kill -0 "$holder_pid" 2>/dev/null; then
      wait "$holder_pid" || { cat "$work/hold.out" >&2; return 1; }
      holder_pid=""
      return 0
    fi
    sleep 0.1
  done
  return 1
}
shown() { xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; }
# キャンセル, at the bottom right of the progress box, clicked with the mouse.
click_cancel() {
  local box=$1 width height
  read -r width height < <(xdotool getwindowgeometry --shell "$box" |
    awk -F= '$1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 } END { print w, h }')
  xdotool mousemove --window "$box" $((width - 45)) $((height - 22)) click 1 2>/dev/null || true
}
press_escape() {
  xdotool windowfocus --sync "$1" 2>/dev/null && xdotool key --clearmodifiers Escape
}
# Stops the apply from its progress box with `press`, again every three seconds while the box
# stays (a press that reaches the box before it is ready for it can be lost on a busy machine);
# prints the id of the error box that follows.
cancel_apply() {
  local box=$1 press=$2
  for _ in 1 2 3; do
    "$press" "$box" || true
    for _ in $(seq 30); do
      shown "$box" || break 2
      sleep 0.1
    done
  done
  wait_other_window '^Sorvanto$' "$window" "$box"
}
# The text of a message box as its Ctrl+C copies it. The clipboard is emptied first, so that what
# an earlier box copied is not taken for this one's.
box_text() {
  local box=$1 text
  xclip -selection clipboard -i </dev/null >/dev/null 2>&1
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+c
    for _ in $(seq 30); do
      text=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | tr -d '\r' || true)
      if [ -n "$text" ]; then
        printf '%s\n' "$text"
        return 0
      fi
      sleep 0.1
    done
  done
  return 1
}
cancel_while_held() {
  local keyword=$1 word=$2 press=$3 how=$4 box="" error text keys
  hold_row "$keyword" || fail "isql-fb could not hold keyword $keyword"
  # From the first row down to the held one, right to KEY_WORD. Input that comes while the
  # window is still busy with the last apply is lost, so the typing is repeated until the
  # progress box shows; the word typed again is the same.
  keys=(Escape ctrl+Home Escape Home)
  for _ in $(seq "$(downs_to "$keyword")"); do
    keys+=(Down)
  done
  keys+=(Right Right)
  for _ in 1 2 3; do
    click_at "$(at 70)" "$(at 84)" # DBGrid1, first visible data row
    xdotool key --clearmodifiers "${keys[@]}"
    xdotool type --delay 20 "$word"
    xdotool key --clearmodifiers Return
    # shellcheck disable=SC2046
    click_at $(nav_button 2 174) # Next of DBNavigator1
    for _ in $(seq 100); do
      box=$(other_window '^Sorvanto$' "$window" || true)
      [ -n "$box" ] && break 2
      sleep 0.1
    done
  done
  [ -n "$box" ] || { cat "$log"; fail "no progress box while keyword $keyword was held"; }
  error=$(cancel_apply "$box" "$press") ||
    { cat "$log"; fail "no error box after $how in the progress box"; }
  text=$(box_text "$error") || fail "the error box after $how gave no text with Ctrl+C"
  grep -qxF 'SimpleDataSet1: 更新を取り消しました。変更はすべて未送信のまま残っています.' <<<"$text" ||
    { printf '%s\n' "$text" >&2; fail "the error box after $how does not say the update was cancelled"; }
  answer_box "$error"
  ok "$how in the progress box of an apply waiting for held keyword $keyword cancelled it, as the error box said"
  kill -0 "$program_pid" 2>/dev/null || { cat "$log"; fail "the program ended after $how"; }
  ok "the program went on after the apply was cancelled with $how"
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = '$word';")" = 0 ] ||
    fail "the word typed before $how reached the database"
  ok "the word of the apply cancelled with $how did not reach the database"
  release_row || fail "isql-fb did not end its transaction"
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  wait_count "select count(*) from KEY_WORDS where KEY_WORD = '$word' and KEYWORD_NO = $keyword;" 1 ||
    { cat "$log"; fail "the change kept after $how did not reach the database once the row was free"; }
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = '$word';")" = 1 ] ||
    fail "the word kept after $how is in the database more than once"
  ok "with keyword $keyword free, the next click on Next sent the word kept after $how, once"
}

start_and_exit() {
  # 1. The demo: the window shows, Button1 ("終了" at 175,0 75x25) ends the program.
  "$program" >"$work/run1.log" 2>&1 &
  program_pid=$!
  window=$(wait_window '^Sorvanto$') || { cat "$work/run1.log"; fail "no main window"; }
  xdotool mousemove --window "$window" 212 12 click 1
  wait_exit
  [ "$status" = 0 ] || { cat "$work/run1.log"; fail "exit status $status after Button1, expected 0"; }
  ok "the demo window showed and Button1 ended the program with status 0"

  # 2. A termination signal (a session ending) closes the program as the window's frame would.
  "$program" >"$work/run3.log" 2>&1 &
  program_pid=$!
  wait_window '^Sorvanto$' >/dev/null || { cat "$work/run3.log"; fail "no main window"; }
  kill -TERM "$program_pid"
  wait_exit
  [ "$status" = 0 ] || { cat "$work/run3.log"; fail "exit status $status after SIGTERM, expected 0"; }
  ok "SIGTERM ended the program with status 0"
}

operators_work() {
  # 3. The operator's work: log on from the keyboard, open KEY_WORDS, delete its first row through
  # DBNavigator1 with the confirmation answered OK; open MEMO, go to its last row and delete it
  # through DBNavigator2. Every navigator click applies at once, so isql-fb finds both rows gone
  # while the program runs.
  [ "$(scalar 'select count(*) from KEY_WORDS where KEYWORD_NO = 1;')" = 1 ] ||
    fail "the demo has no keyword 1"
  memos=$(scalar 'select count(*) from MEMO;')
  # A Japanese operator in a zone with daylight saving time: the grid takes times in the Japanese
  # formats, and one in the zone's spring-forward gap as typed.
  start_program run4.log LANG=ja_JP.UTF-8 TZ=Europe/Berlin
  # Without a mouse: the focus starts on DBGrid1, whose view is closed. A closed grid lets Tab and
  # Shift+Tab move the focus on: Tab to DBGrid2, Tab to Button1, Shift+Tab back to DBGrid2 and
  # again to DBGrid1; then Ctrl+Tab leaves DBGrid1 for DBGrid2, Ctrl+Tab again leaves that for
  # Button1, Tab goes on to LogonButton and Space presses it. Had a closed grid kept one of the
  # keys, Space would land on a grid (nothing happens) or on Button1 (the program ends). The keys
  # go where the window has its focus once it holds the display's keyboard focus.
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers Tab Tab shift+Tab shift+Tab ctrl+Tab ctrl+Tab Tab space
  box=$(wait_other_window '^Sorvanto$' "$window") ||
    { cat "$work/run4.log"; fail "no logon box: Tab, Shift+Tab and Ctrl+Tab did not lead out of the closed grids to LogonButton"; }
  answer_box "$box"
  ok "Tab, Shift+Tab and Ctrl+Tab led out of both closed grids and Space on LogonButton logged on"
  # A click that reaches the window while it is still busy with the one before (the logon box
  # closing, a table being read) may come before the buttons it needs are enabled, so each step
  # is repeated until its confirmation shows.
  open_and_delete() {
    for _ in 1 2 3; do
      "$@"
      box=$(wait_window '確認') && return 0
    done
    return 1
  }
  keywords_delete() {
    click_at "$(at 429)" "$(at 44)" # ShowKeywordButton
    # shellcheck disable=SC2046
    click_at $(nav_button 4 174) # Delete of DBNavigator1
  }
  open_and_delete keywords_delete || { cat "$work/run4.log"; fail "no delete confirmation for KEY_WORDS"; }
  answer_box "$box"
  wait_count 'select count(*) from KEY_WORDS where KEYWORD_NO = 1;' 0 ||
    { cat "$work/run4.log"; fail "keyword 1 is still in the database"; }
  ok "logged on, opened KEY_WORDS and deleted its first row through the navigator"

  # Typing into the grid: a click on the first data row's first cell, Down to the second row, two
  # cells right to KEY_WORD, a new word typed and ended with Return, two cells on to TS, a time
  # without seconds; Next on the navigator posts both and applies them at once.
  click_at "$(at 70)" "$(at 84)" # DBGrid1, first data row, KEYWORD_NO
  xdotool key --clearmodifiers Escape Down Right Right
  xdotool type --delay 20 'TypedInGrid'
  xdotool key --clearmodifiers Return Right Right
  xdotool type --delay 20 '2024/03/31 2:30'
  xdotool key --clearmodifiers Return
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  wait_count "select count(*) from KEY_WORDS where KEY_WORD = 'TypedInGrid' and TS = '2024-03-31 02:30:00';" 1 ||
    { cat "$work/run4.log"; fail "the word and time typed into the grid did not reach the database"; }
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = 'TypedInGrid' and KEYWORD_NO = (select min(KEYWORD_NO) from KEY_WORDS);")" = 0 ] ||
    fail "the typed word landed on the first row, not the second"
  ok "typed a new KEY_WORD and a TS in a Japanese locale into the second row and Next sent them to the database"

  memo_delete() {
    click_at "$(at 429)" "$(at 212)" # MemoButton
    # shellcheck disable=SC2046
    click_at $(nav_button 3 335) # Last of DBNavigator2
    # shellcheck disable=SC2046
    click_at $(nav_button 4 335) # Delete of DBNavigator2
  }
  open_and_delete memo_delete || { cat "$work/run4.log"; fail "no delete confirmation for MEMO"; }
  answer_box "$box"
  wait_count 'select count(*) from MEMO;' $((memos - 1)) ||
    { cat "$work/run4.log"; fail "MEMO does not have $((memos - 1)) rows"; }

  # From grid to grid by keyboard: a click puts the focus on DBGrid1; Ctrl+Tab takes it to
  # DBGrid2, where Ctrl+Home and Home go to the first row's first cell, Right to TITLE, and a new
  # title is typed; Next on DBNavigator2 sends it. Ctrl+Shift+Tab takes the focus back to DBGrid1,
  # where a new word is typed into the first row's KEY_WORD and Next on DBNavigator1 sends it. Had
  # a Ctrl+Tab left the focus where it was, the text would have gone into the other grid, and the
  # table checked would be unchanged.
  click_at "$(at 70)" "$(at 84)" # DBGrid1, first data row
  xdotool key --clearmodifiers Escape ctrl+Tab ctrl+Home Escape Home Right
  xdotool type --delay 20 'RetitledInGrid'
  xdotool key --clearmodifiers Return
  # shellcheck disable=SC2046
  click_at $(nav_button 2 335) # Next of DBNavigator2
  wait_count "select count(*) from MEMO where TITLE = 'RetitledInGrid';" 1 ||
    { cat "$work/run4.log"; fail "the title typed into DBGrid2 after Ctrl+Tab did not reach the database"; }
  ok "opened MEMO, deleted its last row, and Ctrl+Tab took the keyboard from DBGrid1 to DBGrid2, whose typed title reached the database"
  xdotool key --clearmodifiers ctrl+shift+Tab ctrl+Home Escape Home Right Right
  xdotool type --delay 20 'BackInGrid1'
  xdotool key --clearmodifiers Return
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  wait_count "select count(*) from KEY_WORDS where KEY_WORD = 'BackInGrid1' and KEYWORD_NO = (select min(KEYWORD_NO) from KEY_WORDS);" 1 ||
    { cat "$work/run4.log"; fail "the word typed into DBGrid1 after Ctrl+Shift+Tab did not reach the database"; }
  ok "Ctrl+Shift+Tab took the keyboard back to DBGrid1, whose typed word reached the database"

  # Finding in DBGrid1: Right to USER_NAME on the first row, Ctrl+F opens the find bar, "suzuki"
  # in lower case and Return find the first SUZUKI row (keyword 5) below; Escape closes the bar
  # and gives the keyboard back to the grid, where a new name is typed into the found row and Next
  # on DBNavigator1 sends it. Had the find not moved, the name would land on the first row.
  xdotool key --clearmodifiers Right ctrl+f
  xdotool type --delay 20 'suzuki'
  xdotool key --clearmodifiers Return
  if [ -n "${SORVANTO_SCREENSHOTS:-}" ]; then
    # The find bar over the bottom of DBGrid1, for a look by eye.
    mkdir -p "$SORVANTO_SCREENSHOTS"
    sleep 1
    import -window "$window" "$SORVANTO_SCREENSHOTS/find-bar.png" || echo "no screenshot" >&2
  fi
  xdotool key --clearmodifiers Escape
  xdotool type --delay 20 'FOUNDBYFIND'
  xdotool key --clearmodifiers Return
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  wait_count "select count(*) from KEY_WORDS where USER_NAME = 'FOUNDBYFIND' and KEYWORD_NO = 5;" 1 ||
    { cat "$work/run4.log"; fail "the name typed after finding 'suzuki' did not reach keyword 5"; }
  [ "$(scalar "select count(*) from KEY_WORDS where USER_NAME = 'FOUNDBYFIND';")" = 1 ] ||
    fail "the name typed after the find landed on more than the found row"
  ok "Ctrl+F found 'suzuki' in USER_NAME regardless of case, and the name typed into the found row reached the database"
  # Keys alone take back one unsent change and send another. From the first row (keyword 2), Down
  # to keyword 3 and right to KEY_WORD; a word typed there is posted by Down and Up, and Ctrl+Z
  # takes that change back. Three rows down, at keyword 6, a second word is typed and Ctrl+S, with
  # the cell's editor still open, posts it and sends the table's changes: the second word reaches
  # the database, keyword 3 keeps the word it had. The typing is repeated until the second word is
  # there, since keys that come while the window is still busy are lost; the same words again.
  click_at "$(at 70)" "$(at 84)" # DBGrid1, first visible data row: the keyboard's start
  word3=$(isql 'select KEY_WORD from KEY_WORDS where KEYWORD_NO = 3;' | tail -n 1 | sed 's/[[:space:]]*$//')
  [ -n "$word3" ] || fail "keyword 3 has no word"
  sent=""
  for _ in 1 2 3; do
    xdotool key --clearmodifiers Escape ctrl+Home Escape Home Down Right Right
    xdotool type --delay 20 'TakenBack'
    xdotool key --clearmodifiers Return Down Up ctrl+z Down Down Down
    xdotool type --delay 20 'SentByCtrlS'
    xdotool key --clearmodifiers ctrl+s
    if wait_count "select count(*) from KEY_WORDS where KEY_WORD = 'SentByCtrlS' and KEYWORD_NO = 6;" 1 2>/dev/null; then
      sent=yes
      break
    fi
  done
  [ -n "$sent" ] || { cat "$work/run4.log"; fail "Ctrl+S in the open editor did not send the word typed into keyword 6"; }
  ok "Ctrl+S in the open cell editor posted the word typed into keyword 6 and sent it to the database"
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = 'TakenBack';")" = 0 ] ||
    fail "the change taken back with Ctrl+Z reached the database"
  got3=$(isql 'select KEY_WORD from KEY_WORDS where KEYWORD_NO = 3;' | tail -n 1 | sed 's/[[:space:]]*$//')
  [ "$got3" = "$word3" ] || fail "keyword 3 holds '$got3', expected '$word3' after Ctrl+Z"
  ok "Ctrl+Z took back the unsent change of keyword 3: the database kept its word"
  xdotool key --clearmodifiers Escape

  # Out of DBGrid1 and DBGrid2 to Button1, whose Space ends the program.
  xdotool key --clearmodifiers ctrl+Tab ctrl+Tab space
  wait_exit
  [ "$status" = 0 ] ||
    { cat "$work/run4.log"; fail "exit status $status after Ctrl+Tab twice and Space, expected 0"; }
  ok "Ctrl+Tab out of DBGrid1 and DBGrid2 reached Button1, whose Space ended the program with status 0"
}

held_row() {
  start_program run6.log LANG=ja_JP.UTF-8
  log_on_and_open_keywords
  cancel_while_held 4 'HeldThenClicked' click_cancel 'a mouse click on キャンセル'
  cancel_while_held 7 'HeldThenEscaped' press_escape 'Escape'
  kill -TERM "$program_pid"
  wait_exit
}

unsent_changes() {
  # Unsent changes kept over the program's end. A word typed into keyword 3 and posted (Down) waits
  # in the view's journal; 終了 ends the program without sending it. At the next start the opening
  # brings it back; a second word typed into keyword 6 and posted, the program is killed with
  # SIGKILL. At the start after that both come back, and one click on Next sends both, once. A
  # third word posted and then dropped by 表示 on the open view never reaches the database, and
  # nothing of it comes back.
  journals=$XDG_STATE_HOME/sorvanto
  journal_size() { stat -c %s "$journals"/*.journal 2>/dev/null | head -n 1; }
  # Starts the program, logs on from the keyboard and opens KEY_WORDS with its button.
  start_and_open() {
    start_program run5.log LANG=ja_JP.UTF-8
    log_on_and_open_keywords
  }
  # Types a word into a keyword's KEY_WORD and posts it by moving down; repeated until the journal
  # grew (keys that come while the window is busy are lost).
  post_word() {
    local keyword=$1 word=$2 size keys
    size=$(journal_size || true)
    keys=(Escape ctrl+Home Escape Home)
    for _ in $(seq "$(downs_to "$keyword")"); do
      keys+=(Down)
    done
    keys+=(Right Right)
    for _ in 1 2 3 4 5; do
      click_at "$(at 70)" "$(at 84)" # DBGrid1, first visible data row
      xdotool key --clearmodifiers "${keys[@]}"
      xdotool type --delay 20 "$word"
      xdotool key --clearmodifiers Return Down
      for _ in $(seq 30); do
        [ "$(journal_size || true)" != "$size" ] && [ -n "$(journal_size || true)" ] && return 0
        sleep 0.1
      done
    done
    return 1
  }
  # Waits up to ten seconds for a file whose name matches the pattern; prints the first.
  wait_file() {
    for _ in $(seq 100); do
      compgen -G "$1" | head -n 1 | grep . && return 0
      sleep 0.1
    done
    return 1
  }
  # Clicks 終了 until the program ends.
  exit_by_button() {
    for _ in 1 2 3 4 5; do
      click_at "$(at 212)" "$(at 12)"
      for _ in $(seq 30); do
        kill -0 "$program_pid" 2>/dev/null || break 2
        sleep 0.1
      done
    done
    wait_exit
  }
  start_and_open
  post_word 3 'KeptOverExit' || { cat "$work/run5.log"; fail "the word typed into keyword 3 never reached the journal"; }
  exit_by_button
  [ "$status" = 0 ] || { cat "$work/run5.log"; fail "exit status $status after 終了, expected 0"; }
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = 'KeptOverExit';")" = 0 ] ||
    fail "a change left unsent at 終了 reached the database"
  [ -n "$(journal_size || true)" ] || fail "no journal after 終了 with a change unsent"
  ok "a posted change left unsent at 終了 stayed out of the database and in the journal"
  start_and_open
  post_word 6 'KeptOverKill' || { cat "$work/run5.log"; fail "the word typed into keyword 6 never reached the journal"; }
  kill -KILL "$program_pid"
  wait_exit
  start_and_open
  sent=""
  for _ in 1 2 3; do
    # shellcheck disable=SC2046
    click_at $(nav_button 2 174) # Next of DBNavigator1
    if wait_count "select count(*) from KEY_WORDS where KEYWORD_NO = 3 and KEY_WORD = 'KeptOverExit' or KEYWORD_NO = 6 and KEY_WORD = 'KeptOverKill';" 2 2>/dev/null; then
      sent=yes
      break
    fi
  done
  [ -n "$sent" ] || { cat "$work/run5.log"; fail "the changes kept over 終了 and SIGKILL did not reach the database"; }
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD in ('KeptOverExit', 'KeptOverKill');")" = 2 ] ||
    fail "the changes kept over 終了 and SIGKILL are in the database more than once"
  for _ in $(seq 50); do
    [ -z "$(journal_size || true)" ] && break
    sleep 0.1
  done
  [ -z "$(journal_size || true)" ] || fail "the journal is still there after everything was sent"
  ok "the changes kept over 終了 and SIGKILL came back at the next start and one click sent each once"
  post_word 4 'DroppedByReopen' || { cat "$work/run5.log"; fail "the word typed into keyword 4 never reached the journal"; }
  for _ in 1 2 3 4 5; do
    click_at "$(at 429)" "$(at 44)" # ShowKeywordButton: the open view anew
    for _ in $(seq 30); do
      [ -z "$(journal_size || true)" ] && break 2
      sleep 0.1
    done
  done
  [ -z "$(journal_size || true)" ] || fail "表示 on the open view left the journal of its dropped change"
  exit_by_button
  start_and_open
  sleep 1
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1: sends whatever is pending
  sleep 1
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = 'DroppedByReopen';")" = 0 ] ||
    fail "a change dropped by 表示 reached the database after a restart"
  exit_by_button
  ok "表示 on the open view dropped the unsent change for good: a restart brought nothing back"

  # A row another user changed meanwhile: the word posted into keyword 8 waits over 終了 while isql-fb
  # changes the row; at the next start the change goes to the conflicts file beside the journal,
  # not to the database, even after a click on Next.
  start_and_open
  post_word 8 'LostToTheirs' || { cat "$work/run5.log"; fail "the word typed into keyword 8 never reached the journal"; }
  exit_by_button
  isql "update KEY_WORDS set KEY_WORD = 'TheirsMeanwhile' where KEYWORD_NO = 8;" >/dev/null
  start_and_open
  conflicts=$(wait_file "$journals/*-conflicts-*.tsv" || true)
  [ -n "$conflicts" ] || { cat "$work/run5.log"; fail "no conflicts file for the row changed meanwhile"; }
  grep -q $'\tLostToTheirs' "$conflicts" || { cat "$conflicts" >&2; fail "the conflicts file does not hold the word kept for keyword 8"; }
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  sleep 1
  [ "$(scalar "select KEY_WORD from KEY_WORDS where KEYWORD_NO = 8;")" = TheirsMeanwhile ] ||
    fail "the change of a row changed meanwhile reached the database"
  exit_by_button
  ok "a change whose row another user changed meanwhile went to the conflicts file, not to the database"

  # A damaged journal: the word posted into keyword 9 waits over 終了, its journal is overwritten;
  # the next start moves it aside untouched and sends nothing.
  start_and_open
  post_word 9 'NeverFromDamaged' || { cat "$work/run5.log"; fail "the word typed into keyword 9 never reached the journal"; }
  exit_by_button
  damaged=$(compgen -G "$journals/*.journal" | head -n 1)
  printf 'damaged\n' >"$damaged"
  start_and_open
  aside=$(wait_file "$journals/*.journal.bad-*" || true)
  [ -n "$aside" ] || { cat "$work/run5.log"; fail "the damaged journal was not moved aside"; }
  [ "$(cat "$aside")" = damaged ] || fail "the damaged journal was changed when it was moved aside"
  # shellcheck disable=SC2046
  click_at $(nav_button 2 174) # Next of DBNavigator1
  sleep 1
  [ "$(scalar "select count(*) from KEY_WORDS where KEY_WORD = 'NeverFromDamaged';")" = 0 ] ||
    fail "a change of a damaged journal reached the database"
  exit_by_button
  ok "a damaged journal was moved aside untouched and nothing of it was sent"
}

fatal_box() {
  # 4. The stored database missing: the fatal failure box, never the main window, status 1.
  mv "$SORVANTO_DRIVES/c/firebird/document.fdb" "$work/document.fdb"
  "$program" >"$work/run2.log" 2>&1 &
  program_pid=$!
  box=$(wait_window 'アプリケーション エラー') || { cat "$work/run2.log"; fail "no fatal failure box"; }
  if xdotool search --onlyvisible --name '^Sorvanto$' >/dev/null 2>&1; then
    fail "the main window exists while the fatal failure box is shown"
  fi
  answer_box "$box"
  wait_exit
  [ "$status" = 1 ] || { cat "$work/run2.log"; fail "exit status $status after the fatal box, expected 1"; }
  ok "the fatal failure box showed alone and dismissing it ended the program with status 1"

  # 5. A session ending while the fatal failure box is shown ends the program too.
  "$program" >"$work/run4.log" 2>&1 &
  program_pid=$!
  wait_window 'アプリケーション エラー' >/dev/null || { cat "$work/run4.log"; fail "no fatal failure box"; }
  kill -TERM "$program_pid"
  wait_exit
  [ "$status" = 1 ] || { cat "$work/run4.log"; fail "exit status $status after SIGTERM at the fatal box, expected 1"; }
  ok "SIGTERM while the fatal failure box was shown ended the program with status 1"
}

scenarios=("${@:3}")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(start-and-exit operators-work held-row unsent-changes fatal-box)
for scenario in "${scenarios[@]}"; do
  case $scenario in
    start-and-exit | operators-work | held-row | unsent-changes | fatal-box) "${scenario//-/_}" ;;
    *) fail "no scenario $scenario" ;;
  esac
done
echo "$passed passed, 0 failed"

#!/usr/bin/env bash
# The first start of a new user, in the real program under Xvfb and LANG=ja_JP.UTF-8: with an
# empty drives folder the fatal failure box shows, its text (read back through Ctrl+C and the
# clipboard) is the failure first and then, in Japanese, the database and the profile it looked
# for with their real paths, what the database must hold and how to make the demo; dismissing
# it ends the program with status 1, and no main window is ever shown. Then `--make-demo` makes
# the demo there, says what it made and where, and the program starts on it and ends with status
# 0. With SORVANTO_SCREENSHOTS set to a folder, a picture of the box is kept there
# (first-start-box.png).
#
#   tests/first_start_test.sh PROGRAM
set -euo pipefail
program=$1

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/xvfb_program.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_program.sh"
start_xvfb "$work"

# A new user: nothing in the drives folder, no journals.
drives=$work/drives
export SORVANTO_DRIVES=$drives
export XDG_STATE_HOME=$work/state
export LANG=ja_JP.UTF-8
unset LC_ALL QT_QPA_PLATFORM
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

"$program" >"$work/run1.log" 2>&1 &
program_pid=$!
box=$(wait_window 'アプリケーション エラー') || { cat "$work/run1.log"; fail "no fatal failure box"; }
! xdotool search --onlyvisible --name '^Sorvanto$' >/dev/null 2>&1 ||
  fail "the main window exists while the fatal failure box is shown"
text=$(copied "$box" ctrl+c) || fail "the box gave no text with Ctrl+C"
if [ -n "${SORVANTO_SCREENSHOTS:-}" ]; then
  mkdir -p "$SORVANTO_SCREENSHOTS"
  import -window "$box" "$SORVANTO_SCREENSHOTS/first-start-box.png" || echo "no screenshot" >&2
fi
printf '%s\n' "$text" >"$work/box.txt"

dashes=---------------------------
database=$drives/c/firebird/document.fdb
profile=$drives/c/DOCUMENT/Connection.ini
# The failure as the fatal failure box words it, first; under it the client library's text in
# the user's language; then the guidance, line by line.
expected_head=(
  "$dashes" 'アプリケーション エラー' "$dashes"
  'TDriverError がモジュール sorvanto の 00000000 で発生しました。'
)
expected_guidance=(
  "起動時に開くデータベース c:\\firebird\\document.fdb は $database です（ファイルがありません）。"
  "Logon で読む接続設定ファイル C:\\DOCUMENT\\Connection.ini は $profile です（ファイルがありません）。"
  "Windows のドライブはフォルダー $drives の中にあります（C: はその中の c。環境変数 SORVANTO_DRIVES で変えられます）。"
  'データベースには KEY_WORDS と MEMO の二つのテーブルが必要です。'
  'デモの接続設定ファイルとデータベースは sorvanto --make-demo で作れます（すでにあるファイルは上書きしません）。'
  "$dashes" 'OK   ' "$dashes"
)
mapfile -t lines <"$work/box.txt"
for i in "${!expected_head[@]}"; do
  [ "${lines[$i]:-}" = "${expected_head[$i]}" ] ||
    { cat "$work/box.txt" >&2; fail "line $((i + 1)) of the box is '${lines[$i]:-}', expected '${expected_head[$i]}'"; }
done
tail=("${lines[@]: -${#expected_guidance[@]}}")
for i in "${!expected_guidance[@]}"; do
  [ "${tail[$i]}" = "${expected_guidance[$i]}" ] ||
    { cat "$work/box.txt" >&2; fail "the box says '${tail[$i]}', expected '${expected_guidance[$i]}'"; }
done
# Between them the failure's message, ended by "." and an empty line.
message_lines=("${lines[@]:4:${#lines[@]}-4-${#expected_guidance[@]}}")
message=$(printf '%s\n' "${message_lines[@]}")
grep -qF "I/O error during \"open\" operation for file \"$database\"" <<<"$message" ||
  { cat "$work/box.txt" >&2; fail "the failure's message does not name $database"; }
grep -qF 'そのようなファイルやディレクトリはありません' <<<"$message" ||
  { cat "$work/box.txt" >&2; fail "the system's error text is not in Japanese"; }
last=${#message_lines[@]}
[ "$last" -ge 2 ] && [ -z "${message_lines[$((last - 1))]}" ] &&
  [[ ${message_lines[$((last - 2))]} == *. ]] ||
  { cat "$work/box.txt" >&2; fail "the failure's message does not end in '.' and an empty line"; }
ok "the fatal failure box names the failure first, then the database and profile it looked for, the tables and the demo maker"
answer_box "$box"
wait_exit
[ "$status" = 1 ] || { cat "$work/run1.log"; fail "exit status $status after the box, expected 1"; }
ok "dismissing the box ended the program with status 1"

# The way the box shows: the demo maker, then the program starts on the demo.
"$program" --make-demo >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "--make-demo failed"; }
for said in "database created: $database" "profile created: $profile"; do
  grep -qF "$said" "$work/demo.log" || { cat "$work/demo.log"; fail "--make-demo did not say '$said'"; }
done
ok "--make-demo made the demo in the drives folder and said so"
"$program" >"$work/run2.log" 2>&1 &
program_pid=$!
window=$(wait_window '^Sorvanto$') || { cat "$work/run2.log"; fail "no main window on the demo"; }
click_until_exit "$window" 212 12 # 終了
[ "$status" = 0 ] || { cat "$work/run2.log"; fail "exit status $status after 終了, expected 0"; }
ok "the program started on the demo and 終了 ended it with status 0"
echo "$passed passed, 0 failed"

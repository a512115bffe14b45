# shellcheck shell=bash
# Shared by the tests that drive the real program under an Xvfb of their own (sourced, not run).
# The caller keeps the program's process id in program_pid.
# shellcheck disable=SC2034 # xvfb_pid and status are the caller's

# Each check that held says so and is counted; the first that fails ends the test.
passed=0
fail() {
  echo "FAIL: $*" >&2
  echo "$passed passed, 1 failed" >&2
  exit 1
}
ok() {
  echo "ok: $*"
  passed=$((passed + 1))
}

# Starts an Xvfb of its own: it picks a free display number itself and writes it out, so that
# runs at the same time never race for one. -noreset: by default the server resets whenever its
# last client leaves, and a program started at that moment cannot connect. Sets xvfb_pid and
# exports DISPLAY; the display's number goes into the folder `work`.
start_xvfb() {
  local work=$1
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
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "Xvfb did not start"
}

# Waits for a visible window whose name matches while the program runs; prints its id.
wait_window() {
  local name=$1 id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$program_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits for the program to end and sets `status` to its exit status. Runs in the caller's shell,
# not a subshell, so that it can reap the program.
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

# What a copy key (ctrl+c in a box, ctrl+shift+c in a grid) pressed in a window put on the
# clipboard, which is emptied first so that an earlier copy is not taken for this one; pressed
# again while nothing comes, since a key can reach a window before it is ready for it.
copied() {
  local window=$1 key=$2 text
  xclip -selection clipboard -i </dev/null >/dev/null 2>&1
  for _ in $(seq 10); do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers "$key"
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

# Answers a box with Return, again while it stays.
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

# Clicks the main window at (x, y) of its stored layout, 484 pixels wide and scaled for the font
# in use, until the program ends (a click that comes before the window is ready for it is lost);
# then wait_exit.
click_until_exit() {
  local window=$1 x=$2 y=$3 width
  width=$(xdotool getwindowgeometry --shell "$window" | awk -F= '$1 == "WIDTH" { print $2 }')
  for _ in 1 2 3 4 5; do
    xdotool mousemove --window "$window" $((x * width / 484)) $((y * width / 484)) click 1
    for _ in $(seq 30); do
      kill -0 "$program_pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  wait_exit
}

#!/usr/bin/env bash
# The program installed as a desktop program: `cmake --install` into a temporary prefix puts the
# executable, a desktop entry that desktop-file-validate accepts, an SVG icon and a manual page
# where desktops and man look for them, and the installed program answers --version and --help
# without a display. --help and the manual page both say where the profile is read from, how
# Windows paths map into $SORVANTO_DRIVES, which environment variables count, which database the
# start opens, what it must hold and how to make the demo. The installed `sorvanto --make-demo`
# makes the demo in a drives folder of its own and says what it made and where; run again, it
# overwrites nothing.
#
#   tests/install_test.sh BUILD_DIR VERSION [CMAKE]
set -euo pipefail
build=$1
version=$2
cmake=${3:-cmake}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" || {
  cat "$prefix/install.log" >&2
  fail "cmake --install failed"
}

program=$prefix/bin/sorvanto
entry=$prefix/share/applications/sorvanto.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/sorvanto.svg
manual=$prefix/share/man/man1/sorvanto.1.gz
[ -x "$program" ] || fail "no executable $program"
[ -f "$entry" ] || fail "no desktop entry $entry"
[ -f "$icon" ] || fail "no icon $icon"
[ -f "$manual" ] || fail "no manual page $manual"

desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
for line in 'Name=Sorvanto' 'Exec=sorvanto' 'Icon=sorvanto' 'Categories=Office;Database;'; do
  grep -qxF "$line" "$entry" || fail "the entry lacks the line $line"
done
grep -q '^Comment=' "$entry" || fail "the entry has no English comment"
grep -q '^Comment\[ja\]=' "$entry" || fail "the entry has no Japanese comment"

xmllint --noout "$icon" || fail "the icon is not well-formed XML"
[ "$(xmllint --xpath 'local-name(/*)' "$icon")" = svg ] || fail "the icon's root is not <svg>"
[ "$(xmllint --xpath 'namespace-uri(/*)' "$icon")" = http://www.w3.org/2000/svg ] ||
  fail "the icon's root is not in the SVG namespace"

# No display of any kind: a window would make the program fail here instead of answering.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"
}

out=$(run --version) || fail "--version ended with status $?"
[ "$out" = "Sorvanto $version" ] || fail "--version printed '$out', not 'Sorvanto $version'"
# Qt's own options stay with the application object and do not stop the answer.
out=$(run -platform offscreen -reverse --version) || fail "--version after Qt's options failed"
[ "$out" = "Sorvanto $version" ] || fail "--version after Qt's options printed '$out'"

# What both --help and the manual page tell, each as one phrase on its words.
explained=(
  'C:\DOCUMENT\Connection.ini' '$SORVANTO_DRIVES/c/DOCUMENT/Connection.ini'
  '[FBDOCUMENTCONNECTION]' 'regular file of at most 1 MiB'
  'by default $XDG_DATA_HOME/sorvanto/drives (without XDG_DATA_HOME ~/.local/share/sorvanto/drives)'
  'Drive C: is its subfolder c' 'without regard to letter case'
  'keeps its spelling' 'never above the drive' 'host:path'
  'SORVANTO_DRIVES' 'SORVANTO_PALETTE' 'dark: a dark palette' 'FIREBIRD_LOCK'
  'opens the database c:\firebird\document.fdb, which maps to $SORVANTO_DRIVES/c/firebird/document.fdb'
  'ends with status 1' 'must hold the tables KEY_WORDS and MEMO'
  'sorvanto --make-demo makes the demo profile and database there'
  'never overwriting a file'
)
# The text with every run of blanks and line ends made one space.
words() {
  tr -s ' \n' '  '
}

out=$(run --help) || fail "--help ended with status $?"
for text in 'Usage: ' '--help' '--version' 'KEY_WORDS'; do
  grep -qF -- "$text" <<<"$out" || fail "--help does not mention '$text': $out"
done
help_words=$(words <<<"$out")
for text in "${explained[@]}"; do
  grep -qF -- "$text" <<<"$help_words" || fail "--help does not say '$text': $out"
done

gzip -t "$manual" || fail "the manual page is not a sound gzip file"
source_text=$(gzip -dc "$manual")
grep -q '^\.TH SORVANTO 1 ' <<<"$source_text" || fail "the manual page has no .TH SORVANTO 1 line"
# Rendered by the tools at hand: groff with every warning on must have nothing to say, and
# man must show the page's text.
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z <<<"$source_text" 2>&1) ||
    fail "groff failed on the manual page: $warnings"
  [ -z "$warnings" ] || fail "groff warns about the manual page: $warnings"
fi
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$manual" 2>"$prefix/man.err") ||
    fail "man -l failed: $(cat "$prefix/man.err")"
  [ ! -s "$prefix/man.err" ] || fail "man -l warns: $(cat "$prefix/man.err")"
  page_words=$(words <<<"$page")
  for text in "${explained[@]}"; do
    grep -qF -- "$text" <<<"$page_words" || fail "the manual page does not say '$text': $page"
  done
else
  for text in 'SORVANTO_DRIVES' 'SORVANTO_PALETTE' 'Connection.ini'; do
    grep -qF -- "$text" <<<"$source_text" || fail "the manual page does not mention '$text'"
  done
fi
# The demo maker, installed beside the program, run as a new user would: no drives folder yet.
maker_dir=$prefix/libexec/sorvanto
[ -x "$maker_dir/seed-demo.sh" ] && [ -f "$maker_dir/firebird-root.sh" ] ||
  fail "the demo maker is not installed in $maker_dir"
drives=$prefix/home/drives
database=$drives/c/firebird/document.fdb
profile=$drives/c/DOCUMENT/Connection.ini
SORVANTO_DRIVES=$drives run --make-demo >"$prefix/demo.log" 2>&1 ||
  { cat "$prefix/demo.log" >&2; fail "--make-demo failed"; }
for said in "database created: $database" "profile created: $profile" 'press Logon'; do
  grep -qF -- "$said" "$prefix/demo.log" || { cat "$prefix/demo.log" >&2; fail "--make-demo did not say '$said'"; }
done
[ -s "$database" ] && [ -s "$profile" ] || fail "--make-demo made no database or no profile"
printf '; kept\r\n' >>"$profile"
before=$(cat "$database" "$profile" | md5sum)
SORVANTO_DRIVES=$drives run --make-demo >"$prefix/demo2.log" 2>&1 ||
  { cat "$prefix/demo2.log" >&2; fail "--make-demo over an existing demo failed"; }
for said in "database exists, left alone: $database" "profile exists, left alone: $profile"; do
  grep -qF -- "$said" "$prefix/demo2.log" || { cat "$prefix/demo2.log" >&2; fail "--make-demo again did not say '$said'"; }
done
[ "$(cat "$database" "$profile" | md5sum)" = "$before" ] || fail "--make-demo again changed the demo files"

echo "installed into $prefix: entry, icon, manual page, --version, --help and --make-demo all right"

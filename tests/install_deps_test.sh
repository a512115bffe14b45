#!/usr/bin/env bash
# The package installer waits while another package manager holds the package database's lock,
# says so, and goes on once the lock is free, instead of failing. A lock of our own stands for
# dpkg's: held with flock by a process of the test's, for two seconds.
#
#   tests/install_deps_test.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
work=$(mktemp -d)
holder=""
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

lock=$work/lock-frontend
: >"$lock"
flock "$lock" sleep 2 &
holder=$!
# The holder has the lock once /proc/locks lists the file.
inode=$(stat -c %i "$lock")
for _ in $(seq 100); do
  grep -q ":$inode " /proc/locks && break
  sleep 0.05
done
grep -q ":$inode " /proc/locks || { echo "FAIL: the holder did not take the lock" >&2; exit 1; }

begun=$(date +%s%N)
status=0
SORVANTO_PACKAGE_LOCKS=$lock bash "$scripts/install-deps.sh" >"$work/out" 2>&1 || status=$?
took_ms=$((($(date +%s%N) - begun) / 1000000))
cat "$work/out"
[ "$status" = 0 ] || { echo "FAIL: install-deps.sh ended with status $status" >&2; exit 1; }
grep -q "another package manager holds $lock; waiting" "$work/out" ||
  { echo "FAIL: install-deps.sh did not say that it waited for the lock" >&2; exit 1; }
kill -0 "$holder" 2>/dev/null && { echo "FAIL: install-deps.sh ended while the lock was held" >&2; exit 1; }
echo "ok: install-deps.sh waited ${took_ms} ms for the held lock and went on"

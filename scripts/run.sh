#!/usr/bin/env bash
# Installs what is missing, builds the program (only what it needs: the tests and benchmarks are
# built by scripts/test.sh), seeds the demo profile and database (never overwriting them) and
# starts the program on them. Each long step says first what it does and about how long it takes.
set -euo pipefail
cd "$(dirname "$0")/.."

say() {
  echo "run.sh: $*"
}

say "checking the Debian packages the build needs (on a fresh machine installing them takes a few minutes)"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTO_WITH_QT=ON
say "building the program, about 3 minutes on 2 cores the first time (longer while the machine is busy, less when it was built before)"
cmake --build build -j"$(nproc)" --target sorvanto
say "making the demo profile and database if they are missing (a few seconds)"
bash scripts/seed-demo.sh
say "starting the program"
exec build/sorvanto "$@"

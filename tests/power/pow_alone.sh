#!/usr/bin/env bash
# The power library builds and passes its quick tests without the kernel:
# copies platform/, power/, cmake/, sources.list and tests/power/ into
# WORKDIR, builds there with tests/power/alone/CMakeLists.txt at the top,
# and runs the route and flush-to-zero tests (the MPFR tests are built, and
# run by the main build).
#
#   pow_alone.sh ROOT WORKDIR POW_CASES_DIR
set -euo pipefail
root=$1
work=$2
cases=$3
rm -rf "$work"
mkdir -p "$work/tests"
cp -r "$root/platform" "$root/power" "$root/cmake" "$root/sources.list" "$work/"
cp -r "$root/tests/power" "$work/tests/"
cp "$root/tests/power/alone/CMakeLists.txt" "$work/CMakeLists.txt"
if [ -e "$work/kernel" ]; then
  echo "pow_alone: the copy holds a kernel folder" >&2
  exit 1
fi
cmake -S "$work" -B "$work/build" -DKALVEX_POW_CASES_DIR="$cases" >/dev/null
cmake --build "$work/build" -j "${JOBS:-4}" >/dev/null
cd "$work/build"
ctest --output-on-failure -R "^(PowRoutes|PowFlushToZero)\\."

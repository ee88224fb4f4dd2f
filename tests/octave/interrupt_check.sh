#!/usr/bin/env bash
# Ctrl-C in a real Octave session: runs interrupt_check.m, sends SIGINT one
# second into its long call, and checks that the call returned to the
# session within half a second with kalvex:interrupted, that the session
# went on, and that the next call was exact. KALVEX_THREADS passes through.
#
#   interrupt_check.sh OCTAVE_CLI MODULE_DIR WORKDIR [NAME]
#
# NAME is the module called (default kalvex; kalvex_jacobian too).
set -euo pipefail
octave=$1
module_dir=$2
work=$3
name=${4:-kalvex}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work"
mkdir -p "$work"
"$octave" --no-gui --norc --no-history --silent \
  --eval "addpath ('$here'); interrupt_check ('$module_dir', '$work', '$name')" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -e "$work/started" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$work/started" ]; then
  wait "$pid" || true
  echo "interrupt_check: the session did not reach the long call" >&2
  cat "$work/out" >&2
  exit 1
fi
sleep 1
sent=$(date +%s.%N)
kill -INT "$pid"
status=0
wait "$pid" || status=$?
cat "$work/out"
if [ "$status" -ne 0 ]; then
  echo "interrupt_check: the session ended with status $status" >&2
  exit 1
fi
caught=$(sed -n 's/^caught //p' "$work/out")
grep -q '^next call exact$' "$work/out" || { echo "interrupt_check: no exact call after the interrupt" >&2; exit 1; }
awk -v s="$sent" -v c="$caught" 'BEGIN {
  d = c - s
  printf "interrupt_check: back in the session %.3f s after SIGINT\n", d
  exit !(c != "" && d >= 0 && d <= 0.5)
}' || { echo "interrupt_check: the call did not return within 0.5 s of SIGINT" >&2; exit 1; }

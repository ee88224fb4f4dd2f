#!/usr/bin/env bash
# The driver's own cost: 300 cases of N = 100 through kalvex-cli, the whole
# process timed with hyperfine, with and without --direct, and the ratio.
# The file is read, run and printed in both; only the pair passes differ, so
# a small ratio means reading and printing weigh as much as the fast walk.
#
#   bench/cli_speed.sh [KALVEX_CLI]     (default build/cli/kalvex-cli)
set -euo pipefail
cli="${1:-$(dirname "$0")/../build/cli/kalvex-cli}"
command -v hyperfine >/dev/null || { echo "cli_speed: hyperfine is missing (Debian package hyperfine)" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir/cases.txt" <<'PY'
import random, sys
rng = random.Random(300100)
lines = []
for _ in range(300):
    lines += ["P1 = %r" % rng.uniform(-1, 1), "P2 = %r" % rng.uniform(0.2, 0.7), "P3 = %r" % rng.uniform(0, 0.2),
              "P4 = %r" % rng.uniform(-1, 1), "P5 = 0", "count = 100", "P7 = %r" % rng.uniform(-0.5, 0.5)]
    lines += [key + " =" + "".join(" %r" % rng.uniform(0.05, 2.5) for _ in range(100)) for key in "ABC"]
    lines.append("")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
hyperfine -N -w 3 -r 30 --export-json "$dir/times.json" "$cli $dir/cases.txt" "$cli --direct $dir/cases.txt"
/usr/bin/python3 - "$dir/times.json" <<'PY'
import json, sys
fast, direct = (r["mean"] for r in json.load(open(sys.argv[1]))["results"])
print("cli_speed: fast %.1f ms, direct %.1f ms, direct/fast = %.1f" % (fast * 1e3, direct * 1e3, direct / fast))
PY

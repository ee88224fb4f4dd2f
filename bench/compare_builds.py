"""The pair-pass benchmarks of two builds of kalvex-bench, run in turns.

    compare_builds.py DEFAULT_BENCH RELEASE_BENCH [FILTER [ROUNDS]]

Runs both programs ROUNDS times in alternation (so that both see the same
load on a shared machine), keeps each benchmark's fastest time a pair, and
prints both with the ratio default / release.
"""
import json
import os
import subprocess
import sys
import tempfile


def run(program, pattern):
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        subprocess.run([program, "--benchmark_filter=" + pattern, "--benchmark_out=" + path,
                        "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(path) as f:
            return json.load(f)["benchmarks"]
    finally:
        os.unlink(path)


def main():
    default, release = sys.argv[1], sys.argv[2]
    pattern = sys.argv[3] if len(sys.argv) > 3 else "^BM_(fast|pairs)/"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    best = {default: {}, release: {}}
    order = []
    for _ in range(rounds):
        for program in (default, release):
            for b in run(program, pattern):
                if (b.get("error_occurred") or b.get("run_type") != "iteration"
                        or "time/pair" not in b):
                    continue
                name = b["run_name"].replace("/manual_time", "").replace("/repeats:3", "")
                if name not in order:
                    order.append(name)
                kept = best[program].get(name)
                best[program][name] = b["time/pair"] if kept is None else min(kept, b["time/pair"])
    print("%-28s %16s %16s %16s" % ("benchmark", "default ns/pair", "release ns/pair",
                                    "default/release"))
    for name in order:
        d, r = best[default].get(name), best[release].get(name)
        if d is None or r is None:
            continue
        print("%-28s %16.3f %16.3f %16.3f" % (name, d * 1e9, r * 1e9, d / r))


if __name__ == "__main__":
    main()

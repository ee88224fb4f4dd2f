#!/usr/bin/env python3
"""scripts/check-includes against planted faults: each plant, made in a
copy of the tree, must fail the check with its own message, and the copy
without a plant must pass.

    include_plants.py ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (what, file to change, line appended, or None for a file to add, message)
PLANTS = [
    ("the kernel includes the engine", "kernel/factors.cpp", '#include "about.h"', "a layer above kernel"),
    ("the kernel includes the pool's caller", "kernel/pairs.cpp", '#include "threads_env.h"', "a layer above kernel"),
    ("the engine includes an entry", "engine/batch.cpp", '#include "entry_args.h"', "a layer above engine"),
    ("the power function includes the kernel", "power/kx_pow.h", '#include "kalvex.h"', "a layer above power"),
    ("an entry includes the engine's own walk", "entry/kalvex_mex.cpp", '#include "tabled_walk.h"', "engine's own"),
    ("an include by path", "engine/run_kernel.cpp", '#include "../kernel/steps.h"', "by a path"),
    ("an include of nothing in the tree", "cli/main.cpp", '#include "nowhere.h"', "no source of the tree"),
    ("two files of one name", "cases/kalvex.h", None, "two sources named kalvex.h"),
]


def copy_tree(root, dest):
    os.makedirs(dest)
    for entry in sorted(os.listdir(root)):
        src = os.path.join(root, entry)
        if entry in ("tests", "bench", "dist", ".git") or entry.startswith("build"):
            continue
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, entry), dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns("build*", "*.egg-info", "__pycache__"))
        else:
            shutil.copy2(src, os.path.join(dest, entry))


def run_check(tree):
    return subprocess.run([sys.executable, os.path.join(tree, "scripts", "check-includes"), tree],
                          capture_output=True, text=True)


def main():
    root = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        clean = os.path.join(tmp, "clean")
        copy_tree(root, clean)
        r = run_check(clean)
        if r.returncode != 0:
            failures.append("the unplanted copy fails:\n" + r.stderr)
        for k, (what, path, line, message) in enumerate(PLANTS):
            tree = os.path.join(tmp, "plant%d" % k)
            shutil.copytree(clean, tree)
            target = os.path.join(tree, path)
            if line is None:
                with open(target, "w") as f:
                    f.write("// planted\n")
            else:
                with open(target, "a") as f:
                    f.write(line + "\n")
            r = run_check(tree)
            if r.returncode != 1 or message not in r.stderr:
                failures.append("%s (%s): status %d, messages:\n%s" % (what, path, r.returncode, r.stderr))
    for f in failures:
        print("include_plants: " + f, file=sys.stderr)
    if failures:
        return 1
    print("include_plants: the check refuses all %d plants" % len(PLANTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""python -m kalvex [--jacobian] [--threads N|auto] [FILE]: runs the cases of
a case file (or standard input) as kalvex-cli does, printing the same bytes:
one output block per case (with --jacobian, its partials after its
outputs), then, on bad input, the reader's message on standard error and
exit status 2."""

import sys
from typing import List, Optional

from . import _core
from ._args import thread_limit

PROGRAM = "python -m kalvex"
USAGE = "Usage: python -m kalvex [--jacobian] [--threads N|auto] [FILE]\n"


def main(argv: Optional[List[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    path = None
    threads = None
    jacobian = False
    k = 0
    while k < len(args):
        a = args[k]
        if a in ("-h", "--help"):
            sys.stdout.write(USAGE)
            return 0
        if a == "--jacobian":
            jacobian = True
        elif a == "--threads" and k + 1 < len(args):
            k += 1
            threads = args[k] if args[k] == "auto" else int(args[k]) if args[k].isdigit() else None
            if threads is None or threads == 0:
                sys.stderr.write("%s: --threads takes a count of 1 or more or 'auto'\n%s" % (PROGRAM, USAGE))
                return 2
        elif a.startswith("-") and a != "-":
            sys.stderr.write("%s: unknown option '%s'\n%s" % (PROGRAM, a, USAGE))
            return 2
        elif path is not None:
            sys.stderr.write("%s: more than one input file given\n%s" % (PROGRAM, USAGE))
            return 2
        else:
            path = a
        k += 1
    name = "standard input" if path in (None, "-") else path
    try:
        if path in (None, "-"):
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError as e:
        sys.stderr.write("%s: cannot open %s: %s\n" % (PROGRAM, name, e.strerror or e))
        return 1
    out, error = _core.run_cases(data, thread_limit(threads), jacobian)
    sys.stdout.buffer.write(out)
    sys.stdout.buffer.flush()
    if error:
        sys.stderr.write("%s: %s: %s\n" % (PROGRAM, name, error))
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The command line shared by the scripts that print a block of the model's
doubles for a C++ test file: with no arguments print the block; with
--check F exit 1 unless F holds that block between its BEGIN and END lines."""

import difflib
import sys


def run(text, begin, end, what):
    """text: the block, from its begin line to its end line; what: what the
    block holds, for the messages."""
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        path = sys.argv[2]
        src = open(path).read()
        if begin not in src or end not in src:
            print("%s has no block of %s" % (path, what))
            return 1
        have = src[src.index(begin):src.index(end) + len(end)]
        if have != text:
            sys.stdout.writelines(difflib.unified_diff(
                have.splitlines(True), text.splitlines(True), path, "model"))
            print("the %s differ from the model's" % what)
            return 1
        print("the model gives every one of the %s" % what)
        return 0
    sys.stdout.write(text)
    return 0

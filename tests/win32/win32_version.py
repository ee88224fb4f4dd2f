#!/usr/bin/python3
"""kalvex_version.dll: its structure, and under Wine its build facts.

    win32_version.py --dll kalvex_version.dll --host kalvex-host.exe --version-h engine/version.h

Checks: a 32-bit PE dynamic library exporting exactly mexFunction and
importing only from the host module and Windows system DLLs; called through
kalvex-host.exe --version it prints the six lines of kalvex_version
('verbose'): the version of engine/version.h, the host API "Windows
stand-in", a GCC compiler, the portable unit "scalar" (the Windows build has
no vector units), a power function and a thread count of at least 1."""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from win32_pe import IMAGE_FILE_DLL, IMAGE_FILE_MACHINE_I386, SYSTEM_DLLS, pefile  # noqa: E402
from win32_support import TestFailure, check, run_host, wine_prefix  # noqa: E402


def check_structure(dll, host_module):
    pe = pefile.PE(dll)
    check(pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_I386, "machine is 0x%x, not i386" % pe.FILE_HEADER.Machine)
    check(pe.FILE_HEADER.Characteristics & IMAGE_FILE_DLL, "not marked as a DLL")
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = [s.name.decode() if s.name else "#%d" % s.ordinal for s in exports.symbols] if exports else []
    check(names == ["mexFunction"], "exports are %r, expected exactly ['mexFunction']" % names)
    dlls = {imp.dll.decode().lower() for imp in pe.DIRECTORY_ENTRY_IMPORT}
    check(host_module.lower() in dlls, "nothing is imported from %s: %r" % (host_module, sorted(dlls)))
    other = dlls - SYSTEM_DLLS - {host_module.lower()}
    check(not other, "imports from %r, neither the host module nor Windows system DLLs" % sorted(other))


def check_facts(host, version):
    with wine_prefix() as env:
        text = run_host(env, host, ["--version"])
    lines = text.splitlines()
    check(len(lines) == 7, "kalvex-host --version printed %d lines, not 7:\n%s" % (len(lines), text))
    check(lines[0] == "kalvex " + version, "first line %r, expected 'kalvex %s'" % (lines[0], version))
    expected = [("host API", r"Windows stand-in"), ("compiler", r"GCC \d+\.\d+\.\d+"), ("vector unit", r"scalar"),
                ("power function", r"\S.*"), ("threads", r"at most [1-9]\d*"),
                ("entries", r"kalvex, kalvex_batch, kalvex_version")]
    for line, (label, value) in zip(lines[1:], expected):
        check(re.fullmatch(r"  %s: +%s" % (re.escape(label), value), line) is not None,
              "line %r, expected '%s: %s'" % (line, label, value))
    print(text, end="")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dll", required=True, help="kalvex_version.dll, beside the host")
    ap.add_argument("--host", required=True, help="kalvex-host.exe")
    ap.add_argument("--version-h", required=True, help="engine/version.h")
    a = ap.parse_args()
    with open(a.version_h) as f:
        m = re.search(r'#define KALVEX_VERSION "(\d+\.\d+\.\d+)"', f.read())
    try:
        check(m is not None, "no KALVEX_VERSION in %s" % a.version_h)
        check_structure(a.dll, os.path.basename(a.host))
        check_facts(a.host, m.group(1))
    except TestFailure as e:
        print("FAIL: %s" % e)
        return 1
    print("kalvex_version.dll: structure and build facts as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""What the Windows modules need of their host and of Windows, read from
their import tables.

    win32_imports.py --host-functions win32/r11_host_functions.txt
                     --after-2000 win32/kernel32_after_2000.txt
                     [--host-module NAME] [--host EXE] DLL...

For every DLL, every import (the ordinary and the delay-loaded ones):
from the host module only functions of the R11 list; from Windows only
KERNEL32.dll and msvcrt.dll, and from KERNEL32 nothing of the list of
functions newer than Windows 2000; nothing that starts a thread; every
import by name; and a PE header that Windows 2000 accepts (operating system
and subsystem version at most 5.0). With --host, the stand-in host exports
exactly the R11 list, so that the Wine tests run the modules against that
interface and no other. Runs with Debian's /usr/bin/python3, which has
python3-pefile."""

import argparse
import os
import sys

try:
    import pefile
except ImportError:
    sys.exit("win32_imports.py: python3-pefile is missing for %s; run scripts/install-deps" % sys.executable)

# What starts a thread, directly or by handing work to a pool of the
# system's, which starts its own.
THREAD_STARTS = {
    "CreateThread", "CreateRemoteThread", "CreateRemoteThreadEx", "_beginthread", "_beginthreadex",
    "QueueUserWorkItem", "RegisterWaitForSingleObject", "CreateTimerQueueTimer", "BindIoCompletionCallback",
    "CreateThreadpool", "CreateThreadpoolWork", "CreateThreadpoolTimer", "CreateThreadpoolWait",
    "CreateThreadpoolIo", "TrySubmitThreadpoolCallback",
}

# The system DLLs the modules may import from; the list of newer functions
# covers KERNEL32, and msvcrt.dll's imports are the C library's oldest.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}

# Windows 2000 is Windows NT 5.0.
WINDOWS_2000 = (5, 0)


def read_list(path):
    """The names of a list file: one a line, # comments and blank lines
    skipped."""
    names = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if not line.replace("_", "a").isalnum():
                sys.exit("win32_imports.py: %s:%d: %r is not a function name" % (path, n, line))
            names.append(line)
    if not names:
        sys.exit("win32_imports.py: %s lists no function" % path)
    return set(names)


def imports(pe):
    """{dll name in lower case: [function name, or '#ordinal']} of the import
    and delay-import tables."""
    found = {}
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, attr, []):
            found.setdefault(entry.dll.decode().lower(), []).extend(
                i.name.decode() if i.name else "#%d" % i.ordinal for i in entry.imports)
    return found


def check_dll(path, host_module, r11, after_2000):
    """The failures of one DLL, and a line describing its imports."""
    failures = []
    pe = pefile.PE(path)
    opt = pe.OPTIONAL_HEADER
    for what, version in (("operating system", (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion)),
                          ("subsystem", (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion))):
        if version > WINDOWS_2000:
            failures.append("the PE header asks for %s version %d.%d; Windows 2000 is 5.0" % ((what,) + version))

    found = imports(pe)
    if host_module not in found:
        failures.append("nothing is imported from the host module %s" % host_module)
    for dll, funcs in sorted(found.items()):
        by_ordinal = [f for f in funcs if f.startswith("#")]
        if by_ordinal:
            failures.append("imports by ordinal from %s: %s" % (dll, " ".join(by_ordinal)))
        starts = sorted(set(funcs) & THREAD_STARTS)
        if starts:
            failures.append("imports from %s what starts a thread: %s" % (dll, " ".join(starts)))
        if dll == host_module:
            extra = sorted(set(funcs) - r11)
            if extra:
                failures.append("host functions outside the R11 list: %s" % " ".join(extra))
        elif dll not in SYSTEM_DLLS:
            failures.append("imports from %s, which is neither the host module nor one of %s"
                            % (dll, ", ".join(sorted(SYSTEM_DLLS))))
        elif dll == "kernel32.dll":
            newer = sorted(set(funcs) & after_2000)
            if newer:
                failures.append("KERNEL32 functions newer than Windows 2000: %s" % " ".join(newer))
    summary = "%s: subsystem %d.%d; %s" % (
        os.path.basename(path), opt.MajorSubsystemVersion, opt.MinorSubsystemVersion,
        "; ".join("%s %d" % (dll, len(funcs)) for dll, funcs in sorted(found.items())))
    host_funcs = sorted(found.get(host_module, []))
    return failures, summary + "\n  host: " + " ".join(host_funcs)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dlls", nargs="+", metavar="DLL")
    ap.add_argument("--host-functions", required=True, help="the R11 list, win32/r11_host_functions.txt")
    ap.add_argument("--after-2000", required=True, help="win32/kernel32_after_2000.txt")
    ap.add_argument("--host-module", default="kalvex-host.exe", help="module name the DLLs import from")
    ap.add_argument("--host", help="the stand-in host executable, whose exports are checked too")
    a = ap.parse_args()
    r11 = read_list(a.host_functions)
    after_2000 = read_list(a.after_2000)

    failed = False
    for path in a.dlls:
        failures, summary = check_dll(path, a.host_module.lower(), r11, after_2000)
        print(summary)
        for f in failures:
            print("FAILED: %s: %s" % (os.path.basename(path), f), file=sys.stderr)
        failed |= bool(failures)
    if a.host:
        host = pefile.PE(a.host)
        exports = getattr(host, "DIRECTORY_ENTRY_EXPORT", None)
        names = {s.name.decode() for s in exports.symbols if s.name} if exports else set()
        if names != r11:
            print("FAILED: %s exports %d functions, not the R11 list (missing: %s; beyond it: %s)"
                  % (os.path.basename(a.host), len(names), " ".join(sorted(r11 - names)) or "none",
                     " ".join(sorted(names - r11)) or "none"), file=sys.stderr)
            failed = True
        else:
            print("%s: exports the %d functions of the R11 list" % (os.path.basename(a.host), len(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The structure of kalvex.dll, read from the file.

    win32_pe.py --dll kalvex.dll --host kalvex-host.exe [--host-module NAME] [--objdump TOOL]
                [--needs FUNC,FUNC,...]

Checks: a 32-bit i386 PE dynamic library; exactly one export, mexFunction,
by that name; imports only from the host module and Windows system DLLs
(so no MinGW runtime DLL is needed at load time), at least the host
functions --needs names (by default those of kalvex.dll's entry;
kalvex_batch.dll reads its scalars from P's data), and only host functions
that the host executable exports; a string table in English (United
States) holding exactly id 100 "MATLAB R11 native" and id 101 "not
inlined", and no other resource; no AVX or fused multiply-add instruction
anywhere in the code, and no x87 logarithm or exponential (the runtime's
pow). Runs with Debian's /usr/bin/python3, which has
python3-pefile."""

import argparse
import os
import subprocess
import sys

try:
    import pefile
except ImportError:
    sys.exit("win32_pe.py: python3-pefile is missing for %s; run scripts/install-deps" % sys.executable)

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x10B
RT_STRING = 6
LANG_EN_US = 1033

# DLLs that every Windows has; nothing from a compiler's runtime.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

# The interface version marker.
MARKER = {100: "MATLAB R11 native", 101: "not inlined"}

failures = []


def check(cond, message):
    if not cond:
        failures.append(message)
    return cond


def string_table(pe):
    """{(string id, language): text} of every RT_STRING block, and the
    resource types present."""
    strings, types = {}, []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in root.entries if root else []:
        types.append(t.id)
        if t.id != RT_STRING:
            continue
        for block in t.directory.entries:
            for lang in block.directory.entries:
                raw = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                # A block holds strings (block - 1) * 16 ... block * 16 - 1,
                # each a 16-bit length and that many UTF-16 units.
                pos = 0
                for k in range(16):
                    n = int.from_bytes(raw[pos:pos + 2], "little")
                    text = raw[pos + 2:pos + 2 + 2 * n].decode("utf-16-le")
                    pos += 2 + 2 * n
                    if n:
                        strings[((block.id - 1) * 16 + k, lang.id)] = text
    return strings, types


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dll", required=True)
    ap.add_argument("--host", required=True, help="the stand-in host executable")
    ap.add_argument("--host-module", default="kalvex-host.exe", help="module name the DLL imports from")
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("--needs", default="mxGetScalar,mxGetPr,mxCreateDoubleMatrix",
                    help="host functions the module must import, comma-separated")
    a = ap.parse_args()

    pe = pefile.PE(a.dll)
    check(pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_I386, "machine is 0x%x, not i386" % pe.FILE_HEADER.Machine)
    check(pe.OPTIONAL_HEADER.Magic == PE32_MAGIC, "not a PE32 (32-bit) image")
    check(pe.FILE_HEADER.Characteristics & IMAGE_FILE_DLL, "not marked as a DLL")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = [s.name.decode() if s.name else "#%d" % s.ordinal for s in exports.symbols] if exports else []
    check(names == ["mexFunction"], "exports are %r, expected exactly ['mexFunction']" % names)
    if exports:
        check(all(s.forwarder is None for s in exports.symbols), "an export is forwarded")

    host = pefile.PE(a.host)
    host_exports = {s.name.decode() for s in host.DIRECTORY_ENTRY_EXPORT.symbols if s.name}
    check(os.path.basename(a.host).lower() == a.host_module.lower(),
          "host executable is %s, expected module name %s" % (os.path.basename(a.host), a.host_module))

    imported = {}
    for imp in pe.DIRECTORY_ENTRY_IMPORT:
        imported.setdefault(imp.dll.decode().lower(), []).extend(
            i.name.decode() if i.name else "#%d" % i.ordinal for i in imp.imports)
    host_module = a.host_module.lower()
    check(host_module in imported, "nothing is imported from the host module %s: %r" % (a.host_module, imported))
    for dll, funcs in imported.items():
        check(dll == host_module or dll in SYSTEM_DLLS,
              "imports from %s, which is neither the host module nor a Windows system DLL" % dll)
    host_funcs = set(imported.get(host_module, []))
    check(set(a.needs.split(",")) <= host_funcs, "host functions imported: %s" % sorted(host_funcs))
    check(host_funcs <= host_exports,
          "imports from the host that the host does not export: %s" % sorted(host_funcs - host_exports))
    check(all(f.startswith(("mx", "mex")) for f in host_funcs), "non-host functions from the host: %s" % host_funcs)

    strings, types = string_table(pe)
    check(types == [RT_STRING], "resource types are %r, expected only the string table (%d)" % (types, RT_STRING))
    expected = {(k, LANG_EN_US): v for k, v in MARKER.items()}
    check(strings == expected, "string table is %r, expected %r" % (strings, expected))

    # Baseline instructions only: no 256/512-bit vectors, no fused multiply-add.
    dis = subprocess.run([a.objdump, "-d", a.dll], stdout=subprocess.PIPE, check=True).stdout.decode()
    wide = [l for l in dis.splitlines() if "%ymm" in l or "%zmm" in l or "\tvfm" in l or "\tvfnm" in l]
    check(not wide, "AVX or FMA instructions in the module, e.g. %r" % wide[:3])
    # No x87 logarithm or exponential: the runtime's pow, which works with
    # them, is not in the module; powers are the kernel's own, in SSE2.
    x87_pow = [l for l in dis.splitlines() if any("\t" + op in l for op in ("fyl2x", "f2xm1"))]
    check(not x87_pow, "x87 logarithm or exponential in the module (the runtime's pow?), e.g. %r" % x87_pow[:3])

    if failures:
        for f in failures:
            print("FAILED: " + f, file=sys.stderr)
        return 1
    print("machine i386, exports %r" % names)
    for dll, funcs in sorted(imported.items()):
        print("imports %-16s %d functions%s" % (dll, len(funcs), ": " + " ".join(sorted(funcs)) if dll == host_module
                                                 else ""))
    for (k, lang), text in sorted(strings.items()):
        print("string %d (language %d): %r" % (k, lang, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Builds kalvex._core from the module's own sources, as the other builds do.

The sources are the [platform], [power], [pool], [kernel], [engine] and [args]
sections of the repository's sources.list (the folder above this one, or
KALVEX_SOURCE_ROOT), compiled with the floating-point contract of every
build, the flags of platform/fp_flags.txt: no contraction of multiply-adds,
no constant folding that assumes round-to-nearest, and on 32-bit x86 doubles
in SSE2 rather than the x87. The vector units choose their instruction sets
inside their own sources, so no file needs flags of its own.
"""

import os
import platform
import re
import struct
import sys

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.environ.get("KALVEX_SOURCE_ROOT", os.path.join(HERE, "..")))
SECTIONS = ("platform", "power", "pool", "kernel", "engine", "args")


def listed_sources(root):
    """{section: [path, ...]} of sources.list, in its order."""
    sections, current = {}, None
    with open(os.path.join(root, "sources.list")) as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[([a-z0-9_]+)\]", line)
            if m:
                current = sections.setdefault(m.group(1), [])
            elif current is None:
                raise SystemExit("sources.list: %r before any [section]" % line)
            else:
                path = os.path.join(root, line)
                if not os.path.exists(path):
                    raise SystemExit("sources.list names %s, which does not exist" % line)
                current.append(path)
    for s in SECTIONS:
        if s not in sections:
            raise SystemExit("sources.list has no section [%s]" % s)
    return sections


def kalvex_version(root):
    with open(os.path.join(root, "engine", "version.h")) as f:
        m = re.search(r'^#define KALVEX_VERSION "([0-9]+\.[0-9]+\.[0-9]+)"', f.read(), re.M)
    if not m:
        raise SystemExit("engine/version.h has no line '#define KALVEX_VERSION \"x.y.z\"'")
    return m.group(1)


def is_32bit_x86():
    machine = platform.machine().lower()
    return struct.calcsize("P") == 4 and (re.fullmatch(r"i[3-6]86|x86", machine) or machine in ("x86_64", "amd64"))


def fp_flags(root):
    """The flags of platform/fp_flags.txt for this machine."""
    path = os.path.join(root, "platform", "fp_flags.txt")
    with open(path) as f:
        lines = dict(m.groups() for m in re.finditer(r"^([a-z0-9-]+):(.*)$", f.read(), re.M))
    for name in ("all", "x86-32"):
        if not lines.get(name, "").split():
            raise SystemExit("%s has no '%s:' line" % (path, name))
    flags = lines["all"].split()
    if is_32bit_x86():
        flags += lines["x86-32"].split()
    # -frecord-gcc-switches keeps each object's options in the module (its
    # .GCC.command.line section), where the tests check the contract.
    return flags + ["-frecord-gcc-switches"]


sections = listed_sources(ROOT)
sources = [os.path.join(HERE, "src", "core.cpp")]
headers = []
dirs = []
for s in SECTIONS:
    for path in sections[s]:
        (sources if path.endswith(".cpp") else headers).append(path)
        d = os.path.dirname(path)
        if d not in dirs:
            dirs.append(d)
# entry_call.h: how every entry calls the kernel, the hold of the caller's
# floating-point environment (fp_hold.h) included.
dirs.append(os.path.join(ROOT, "entry"))
headers += [os.path.join(ROOT, "entry", h) for h in ("entry_call.h", "fp_hold.h")]

# setuptools takes sources only as paths relative to this folder.
sources = [os.path.relpath(p, HERE) for p in sources]
headers = [os.path.relpath(p, HERE) for p in headers]

ext = Pybind11Extension(
    "kalvex._core",
    sources,
    include_dirs=dirs,
    depends=headers,
    cxx_std=17,
    extra_compile_args=fp_flags(ROOT) + ["-pthread"],
    extra_link_args=["-pthread"],
    define_macros=[("KALVEX_PYTHON_VERSION", '"%s"' % kalvex_version(ROOT))],
)

class KalvexBuildExt(build_ext):
    """Objects named after their sources' places in the repository, so that
    they stay inside the build folder (the sources lie outside this one)."""

    def build_extensions(self):
        plain = self.compiler.object_filenames

        def object_filenames(source_filenames, strip_dir=0, output_dir=""):
            named = []
            for src in source_filenames:
                rel = os.path.relpath(os.path.abspath(src), ROOT)
                named.append(os.path.basename(src) if rel.startswith("..") else rel)
            return plain(named, strip_dir, output_dir)

        self.compiler.object_filenames = object_filenames
        super().build_extensions()


# The kernel's sources are many and some are large: compile them in parallel
# (KALVEX_BUILD_JOBS, default 4).
ParallelCompile("KALVEX_BUILD_JOBS", default=4).install()

setup(
    version=kalvex_version(ROOT),
    ext_modules=[ext],
    cmdclass={"build_ext": KalvexBuildExt},
    zip_safe=False,
)

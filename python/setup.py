"""Builds kalvex._core from the module's own sources, as the other builds do.

The sources are the [platform], [power], [pool], [kernel], [jacobian], [engine]
and [args] sections of the repository's sources.list and the case-file library of
cases/ (from KALVEX_SOURCE_ROOT, else the sdist's kernel-sources folder, else
the folder above this one), compiled with the floating-point contract of every
build, the flags of platform/fp_flags.txt: no contraction of multiply-adds,
no constant folding that assumes round-to-nearest, and on 32-bit x86 doubles
in SSE2 rather than the x87. The vector units choose their instruction sets
inside their own sources, so no file needs flags of its own.
"""

import atexit
import os
import platform
import re
import shutil
import struct
import sys
import tempfile

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# An sdist carries the sources it compiles in this folder.
BUNDLED = os.path.join(HERE, "kernel-sources")
ROOT = os.path.abspath(os.environ.get("KALVEX_SOURCE_ROOT") or
                       (BUNDLED if os.path.exists(os.path.join(BUNDLED, "sources.list")) else os.path.join(HERE, "..")))
SECTIONS = ("platform", "power", "pool", "kernel", "jacobian", "engine", "args")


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
                current.append(os.path.join(root, line))
    for s in SECTIONS:
        for path in sections.get(s, []):
            if not os.path.exists(path):
                raise SystemExit("sources.list names %s, which does not exist" % os.path.relpath(path, root))
    for s in SECTIONS:
        if s not in sections:
            raise SystemExit("sources.list has no section [%s]" % s)
    return sections


def case_sources(root):
    """The case-file library's sources, as cases/CMakeLists.txt lists them,
    and its headers: `python -m kalvex` reads case files with it."""
    with open(os.path.join(root, "cases", "CMakeLists.txt")) as f:
        m = re.search(r"add_library\(kalvex_cases STATIC ([^)]*)\)", f.read())
    if not m:
        raise SystemExit("cases/CMakeLists.txt has no add_library(kalvex_cases STATIC ...)")
    folder = os.path.join(root, "cases")
    return ([os.path.join(folder, n) for n in m.group(1).split()],
            sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".h")))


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
case_cpp, case_h = case_sources(ROOT)
sources += case_cpp
headers += case_h
dirs.append(os.path.join(ROOT, "cases"))
# Every file the build reads from ROOT, for the sdist.
COMPILED = sorted(set([os.path.join(ROOT, "sources.list"), os.path.join(ROOT, "cases", "CMakeLists.txt"),
                       os.path.join(ROOT, "platform", "fp_flags.txt")] + sources[1:] + headers))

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


class KalvexSdist(sdist):
    """The sdist with every source file the build compiles (kernel-sources/,
    laid out as in the repository) and the repository's LICENSE, so that
    it builds on its own."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources outside this folder go to kernel-sources/.
        files = [f for f in files if not os.path.normpath(f).startswith("..")]
        super().make_release_tree(base_dir, files)
        for path in COMPILED:
            dest = os.path.join(base_dir, "kernel-sources", os.path.relpath(path, ROOT))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copyfile(path, dest)
        dest = os.path.join(base_dir, "LICENSE")
        if os.path.islink(dest) or not os.path.exists(dest):
            if os.path.lexists(dest):
                os.remove(dest)
            shutil.copyfile(os.path.join(ROOT, "LICENSE"), dest)


def build_folder():
    """Where setuptools builds: KALVEX_BUILD_DIR, else a folder of its own
    under the system's temporary folder, removed afterwards, so that no
    build/ or egg-info is left in the source folder."""
    given = os.environ.get("KALVEX_BUILD_DIR")
    if given:
        return os.path.abspath(given)
    d = tempfile.mkdtemp(prefix="kalvex-build-")
    atexit.register(shutil.rmtree, d, True)
    return d


BUILD = build_folder()

# The kernel's sources are many and some are large: compile them in parallel
# (KALVEX_BUILD_JOBS, default 4).
ParallelCompile("KALVEX_BUILD_JOBS", default=4).install()

setup(
    version=kalvex_version(ROOT),
    ext_modules=[ext],
    cmdclass={"build_ext": KalvexBuildExt, "sdist": KalvexSdist},
    options={"build": {"build_base": os.path.join(BUILD, "build")}, "egg_info": {"egg_base": BUILD}},
    zip_safe=False,
)

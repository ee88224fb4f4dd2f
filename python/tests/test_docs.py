"""The docstrings' examples run as doctests, the package shows the names
its guide documents and no more, and the example script draws a non-blank
figure headless."""

import ast
import doctest
import glob
import os
import pkgutil
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kalvex
import kalvex._args
import kalvex.dask

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.parametrize("module", [kalvex, kalvex.dask, kalvex._args], ids=lambda m: m.__name__)
def test_doctests(module):
    result = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted > 0 or module is kalvex._args
    assert result.failed == 0


def test_public_functions_have_numpy_style_docstrings():
    for fn in (kalvex.moments, kalvex.batch, kalvex.build_info, kalvex.dask.batch, kalvex.dask.moments):
        doc = fn.__doc__
        for section in ("Returns\n    -------", "Examples\n    --------"):
            assert section in doc, "%s lacks %s" % (fn.__qualname__, section.split()[0])


def test_typing_marker_is_installed():
    assert os.path.exists(os.path.join(os.path.dirname(kalvex.__file__), "py.typed"))
    assert kalvex.moments.__annotations__["return"] is kalvex.Moments


# What the guide and the docstrings document: kalvex.dask besides these.
PUBLIC = {"Moments", "KalvexError", "moments", "batch", "build_info", "__version__"}


def test_dir_shows_the_public_names_only():
    assert set(dir(kalvex)) == PUBLIC | {"dask"}  # kalvex.dask is imported above
    scope = {}
    exec("from kalvex import *", scope)
    assert set(scope) - {"__builtins__"} == PUBLIC
    # Hidden, not gone: the package's own modules and tests still use them.
    assert all(hasattr(kalvex, m) for m in ("_core", "_args", "_types"))


def test_dir_before_kalvex_dask_is_imported():
    code = "import sys, kalvex; print(sorted(dir(kalvex))); print('dask' in sys.modules)"
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd="/")
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:2] == [str(sorted(PUBLIC)), "False"]


def private_reaches(source):
    """What a module of the package takes from the others that is not theirs
    to give: names starting with "_" (the package's own modules apart), and
    anything but a module from the package itself, which imports its modules
    and so would be found half made."""
    package = {m.name for m in pkgutil.iter_modules(kalvex.__path__)}  # no subpackages
    found = []
    modules = set()  # names bound to modules of the package
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            for a in node.names:
                if a.name.split(".")[0] == "kalvex":
                    modules.add(a.asname or a.name.split(".")[0])
        elif isinstance(node, ast.ImportFrom):
            if node.level == 0 and (node.module or "").split(".")[0] != "kalvex":
                continue
            inner = (node.module or "") if node.level else node.module[len("kalvex"):].lstrip(".")
            for a in node.names:
                where = "line %d: %s from %s" % (node.lineno, a.name, "." * node.level + (node.module or ""))
                if not inner and a.name in package:
                    modules.add(a.asname or a.name)
                elif not inner or a.name.startswith("_"):
                    found.append(where)
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Attribute) and node.attr.startswith("_") and not node.attr.endswith("__"):
            chain, root = [node.attr], node.value
            while isinstance(root, ast.Attribute):
                chain, root = [root.attr] + chain, root.value
            if isinstance(root, ast.Name) and root.id in modules and node.attr not in package:
                found.append("line %d: %s" % (node.lineno, ".".join([root.id] + chain)))
    return found


@pytest.mark.parametrize("source, reaches", [
    ("from . import Moments, _core", ["Moments"]),
    ("from ._args import ARRAY_NAMES, _REJECTED_KINDS", ["_REJECTED_KINDS"]),
    ("from kalvex._args import _F64", ["_F64"]),
    ("from kalvex import Threads", ["Threads"]),
    ("from . import _args\n_args._F64", ["_args._F64"]),
    ("import kalvex._args\nkalvex._args.label(kalvex._args._F64)", ["kalvex._args._F64"]),
    ("from . import _core, _types\nfrom ._args import check_kind\n_core.VERSION", []),
    ("from dask import _compatibility", [])])
def test_private_reaches_are_found(source, reaches):
    found = private_reaches(source)
    assert len(found) == len(reaches) and all(r in f for r, f in zip(reaches, found)), found


@pytest.mark.parametrize("path", sorted(glob.glob(os.path.join(os.path.dirname(kalvex.__file__), "*.py"))),
                         ids=os.path.basename)
def test_modules_take_no_private_names_from_each_other(path):
    # kalvex.dask in particular: shared types from _types, checks from _args.
    with open(path) as f:
        assert private_reaches(f.read()) == []


def test_version_and_build_info(root):
    with open(os.path.join(root, "engine", "version.h")) as f:
        assert '"%s"' % kalvex.__version__ in f.read()
    info = kalvex.build_info()
    assert info["version"] == kalvex.__version__
    assert info["host_api"] == "Python (NumPy)"
    assert info["max_threads"] >= 1 and info["vector_unit"] and info["power_function"]
    # The package's functions, kalvex.dask's among them (it imports here).
    entries = info["entries"].split(", ")
    assert {"moments", "batch", "build_info", "dask.moments", "dask.batch"} <= set(entries), entries
    for name in entries:
        owner, _, attr = name.rpartition(".")
        assert callable(getattr(getattr(kalvex, owner) if owner else kalvex, attr)), name


@pytest.mark.parametrize("setting, limit", [("3", 3), ("999", 64), ("0", 1), ("three", 1), (None, 1)])
def test_build_info_gives_the_thread_limit_in_force(monkeypatch, setting, limit):
    # As a call with threads=None would read it: KALVEX_THREADS now.
    if setting is None:
        monkeypatch.delenv("KALVEX_THREADS", raising=False)
    else:
        monkeypatch.setenv("KALVEX_THREADS", setting)
    assert kalvex.build_info()["max_threads"] == limit == kalvex._args.thread_limit(None)


def test_build_info_gives_the_driver_facts(cli, monkeypatch):
    # The same record as kalvex-cli --version, key for key, under the same
    # KALVEX_THREADS; only the host's own facts and the compiler (setuptools
    # may take another) differ.
    monkeypatch.setenv("KALVEX_THREADS", "5")
    p = subprocess.run([cli, "--version"], capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    driver = dict(line.split(": ", 1) for line in p.stdout.splitlines())
    info = kalvex.build_info()
    assert list(info) == list(driver)
    for key in ("version", "vector_unit", "power_function", "max_threads"):
        assert str(info[key]) == driver[key], key
    assert driver["host_api"] == "none (driver)" and driver["entries"] == "kalvex-cli"


def test_example_draws_a_figure(tmp_path):
    script = os.path.join(HERE, "..", "examples", "plot_moments.py")
    out = tmp_path / "figure.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    env.pop("DISPLAY", None)
    p = subprocess.run([sys.executable, script, str(out)], capture_output=True, text=True, env=env, timeout=300)
    assert p.returncode == 0, p.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    import matplotlib.image
    img = matplotlib.image.imread(str(out))
    assert img.shape[0] >= 200 and img.shape[1] >= 400
    rgb = img[..., :3]
    ink = np.any(rgb < 0.9, axis=-1).mean()  # pixels that are not near-white
    colours = len(np.unique((rgb * 255).astype(np.uint8).reshape(-1, 3), axis=0))
    assert ink > 0.02 and colours > 20, "the figure looks blank (ink %.3f, %d colours)" % (ink, colours)


def readme_blocks():
    with open(os.path.join(HERE, "..", "README.md")) as f:
        text = f.read()
    return [b.split("```", 1)[0] for b in text.split("```python\n")[1:]]


def test_readme_examples_run():
    # The guide's examples that need no cluster: one call, a grid batch and
    # the gradient handed to scipy.optimize (when SciPy is present).
    # They run in order in one namespace, as a reader would type them.
    blocks = readme_blocks()
    ran = 0
    scope = {}
    for code in blocks:
        if "LocalCluster" in code or "tcp://" in code:
            continue
        if "scipy" in code:
            pytest.importorskip("scipy")
        exec(compile(textwrap.dedent(code), "README.md", "exec"), scope)
        if "res" in scope:
            assert scope["res"].success and scope["res"].fun < 1e-10
        ran += 1
    assert ran >= 4


def test_module_built_with_the_floating_point_contract():
    # Every object of the module records its compiler options; the linker
    # keeps one line for each distinct set. None may lack the contract.
    import shutil
    import kalvex._core
    if shutil.which("readelf") is None:
        pytest.skip("readelf (binutils) not installed")
    p = subprocess.run(["readelf", "-p", ".GCC.command.line", kalvex._core.__file__], capture_output=True, text=True)
    lines = [l for l in p.stdout.splitlines() if l.strip().startswith("[")]
    import platform
    import struct
    x86_32 = struct.calcsize("P") == 4 and platform.machine().lower() in ("i386", "i486", "i586", "i686", "x86",
                                                                          "x86_64", "amd64")
    assert lines, "the module records no compiler options: %s" % p.stderr
    for line in lines:
        opts = line.split()
        assert "-ffp-contract=off" in opts and "-frounding-math" in opts, line
        assert not any(o in ("-ffast-math", "-ffp-contract=fast", "-Ofast", "-funsafe-math-optimizations")
                       for o in opts), line
        if x86_32:
            assert "-msse2" in opts and "-mfpmath=sse" in opts, line

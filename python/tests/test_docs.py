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


SECTIONS = ("Parameters", "Returns", "Raises", "See Also", "Notes", "Examples")


def numpydoc_sections(doc):
    """The section titles of a numpydoc docstring, in order: a line of text
    underlined by dashes of its length."""
    lines = [l.strip() for l in textwrap.dedent(doc).splitlines()]
    return [lines[k] for k in range(len(lines) - 1)
            if lines[k] and set(lines[k + 1]) == {"-"} and len(lines[k + 1]) == len(lines[k])]


def public_functions():
    mods = [(kalvex, kalvex.__all__), (kalvex.dask, kalvex.dask.__all__)]
    return [getattr(m, n) for m, names in mods for n in names if callable(getattr(m, n)) and not isinstance(
        getattr(m, n), type)]


@pytest.mark.parametrize("fn", public_functions(), ids=lambda f: f.__module__ + "." + f.__name__)
def test_public_functions_have_every_numpydoc_section(fn):
    found = numpydoc_sections(fn.__doc__ or "")
    assert [s for s in found if s in SECTIONS] == list(SECTIONS), "%s has sections %s" % (fn.__name__, found)
    notes = fn.__doc__.split("Notes\n", 1)[1].split("Examples\n", 1)[0]
    if fn.__name__ != "pair_ranges":
        for topic in ("Reproducibility", "truncated", "P5"):
            assert topic in notes, "%s: Notes say nothing of %s" % (fn.__name__, topic)


@pytest.mark.parametrize("doc, found", [
    ("Parameters\n----------\nx\n\nReturns\n-------\n", ["Parameters", "Returns"]),
    ("    Notes\n    -----\n    Examples\n    ---\n", ["Notes"]),  # a rule of the wrong length
    ("See Also\n--------\n", ["See Also"]), ("no sections", [])])
def test_numpydoc_sections_are_found(doc, found):
    assert numpydoc_sections(doc) == found


def test_numpydoc_sections_test_fails_on_a_missing_one():
    def f():
        """Parameters
        ----------
        Returns
        -------
        Examples
        --------
        """
    assert [s for s in numpydoc_sections(f.__doc__) if s in SECTIONS] != list(SECTIONS)


def test_typing_marker_is_installed():
    here = os.path.dirname(kalvex.__file__)
    assert os.path.exists(os.path.join(here, "py.typed")) and os.path.exists(os.path.join(here, "_core.pyi"))


# What the guide and the docstrings document: kalvex.dask besides these.
PUBLIC = {"Moments", "Jacobian", "BatchJacobian", "KalvexError", "JACOBIAN_WRT", "moments", "jacobian", "batch",
          "build_info", "set_workers", "__version__"}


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
    assert {"moments", "jacobian", "batch", "build_info", "dask.moments", "dask.batch"} <= set(entries), entries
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


# Warnings of other packages, by the module that issues them: under -X dev
# Dask's, distributed's and Tornado's own deprecations show.
OTHERS = r"(dask|distributed|tornado|bokeh|scipy|matplotlib|pandas|numpy|asyncio|zict|toolz|cloudpickle)(\..*)?$"

# Worker processes import this runner again (as __mp_main__): only the
# first one runs the examples.
README_RUNNER = """
import sys, warnings
warnings.filterwarnings("ignore", module=%r)
if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        code = f.read()
    exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    print("ran")
"""


def readme_script(tmp_path, with_cluster):
    """The guide's examples as one script, in order; the cluster example with
    a small cluster and N, the remote one left out."""
    parts = []
    for code in readme_blocks():
        if "tcp://" in code:
            continue
        if "LocalCluster" in code:
            if not with_cluster:
                continue
            code = code.replace("n_workers=14", "n_workers=2").replace("N = 200_000", "N = 3000")
        parts.append(textwrap.dedent(code))
    path = tmp_path / "readme_examples.py"
    path.write_text("\n".join(parts))
    return path


def test_readme_examples_run_under_dev_mode_with_warnings_as_errors(tmp_path):
    pytest.importorskip("scipy")
    pytest.importorskip("distributed")
    script = readme_script(tmp_path, with_cluster=True)
    runner = tmp_path / "runner.py"
    runner.write_text(README_RUNNER % OTHERS)
    p = subprocess.run([sys.executable, "-X", "dev", "-W", "error", str(runner), str(script)], capture_output=True,
                       text=True, timeout=600, cwd=str(tmp_path))
    assert p.returncode == 0 and p.stdout.strip().endswith("ran"), p.stderr[-3000:]


# SciPy, pandas and distributed as Debian ships them have no types mypy can
# take (no py.typed, or untyped functions): a user's strict run treats them
# as Any. Everything of kalvex is checked, and Dask's arrays are its own.
MYPY_CONFIG = """
[mypy]
[mypy-scipy.*,distributed.*,pandas.*]
follow_imports = skip
ignore_missing_imports = True
"""


def mypy(tmp_path, *files):
    cfg = tmp_path / "mypy.ini"
    cfg.write_text(MYPY_CONFIG)
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--config-file", str(cfg), "--no-incremental",
                           "--cache-dir", os.devnull] + [str(f) for f in files],
                          capture_output=True, text=True, timeout=600, cwd=str(tmp_path))


def test_mypy_strict_passes_on_the_readme_examples(tmp_path):
    pytest.importorskip("mypy")
    script = readme_script(tmp_path, with_cluster=True)
    with open(os.path.join(HERE, "typed_usage.py")) as f:
        (tmp_path / "typed_usage.py").write_text(f.read())
    p = mypy(tmp_path, script, tmp_path / "typed_usage.py")
    assert p.returncode == 0, p.stdout + p.stderr


def test_mypy_flags_what_the_types_forbid(tmp_path):
    # The other side: the types are not Any.
    pytest.importorskip("mypy")
    bad = tmp_path / "bad.py"
    bad.write_text(textwrap.dedent("""
        import numpy as np
        import kalvex
        r = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [1.0], [1.0], [1.0])
        s: str = r.out0
        kalvex.batch([[0.0] * 7], [1.0], [1.0], [1.0], threads="all")
        b = kalvex.batch([[0.0] * 7], [1.0], [1.0], [1.0])
        f: float = b.out0
        import kalvex.dask
        d: int = kalvex.dask.batch([[0.0] * 7], [1.0], [1.0], [1.0]).out1
    """))
    p = mypy(tmp_path, bad)
    assert p.returncode == 1
    assert all("bad.py:%d: error" % n in p.stdout for n in (5, 6, 8, 10)), p.stdout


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


def test_readme_least_squares_converges_in_fewer_calls_than_with_finite_differences():
    # The guide's fit with the exact Jacobian: it converges, to the point
    # the finite-difference fit reaches, in fewer kernel calls, and what the
    # guide prints about it holds.
    pytest.importorskip("scipy")
    (code,) = [b for b in readme_blocks() if "least_squares" in b]
    scope = {}
    exec(compile(textwrap.dedent(code), "README.md", "exec"), scope)
    fit, fit_fd = scope["fit"], scope["fit_fd"]
    assert fit.success and fit_fd.success
    assert np.allclose(fit.x, fit_fd.x, rtol=1e-6, atol=0)
    assert scope["calls_exact"] < scope["calls_fd"]
    assert (scope["calls_exact"], scope["calls_fd"]) == (7, 21)
    assert np.allclose(fit.x, [0.4509, 0.6035], atol=1e-4)
    se = scope["standard_errors"]
    assert np.allclose(se, [0.0015, 0.0035], rtol=0.05)
    # The truth lies within a few standard errors of the estimate.
    assert np.all(np.abs(fit.x - [0.45, 0.6]) < 3 * se)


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

"""The docstrings' examples run as doctests, and the example script draws a
non-blank figure headless."""

import doctest
import os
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


def test_version_and_build_info(root):
    with open(os.path.join(root, "engine", "version.h")) as f:
        assert '"%s"' % kalvex.__version__ in f.read()
    info = kalvex.build_info()
    assert info["version"] == kalvex.__version__
    assert info["host_api"] == "Python (NumPy)"
    assert info["max_threads"] >= 1 and info["vector_unit"] and info["power_function"]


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

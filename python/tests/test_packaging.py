"""The package on its own: a wheel with LICENSE and README, an sdist that
carries every source it compiles and installs offline, builds that leave
nothing in the source folder, the unbuilt source folder's import error,
and `python -m kalvex`, which prints kalvex-cli's bytes (with --jacobian
too)."""

import os
import re
import subprocess
import sys
import tarfile
import zipfile

import pytest

import kalvex
from conftest import ROOT

import case_gen

PYTHON_DIR = os.path.join(ROOT, "python")
SECTIONS = ("platform", "power", "pool", "kernel", "jacobian", "engine", "args")


def env_without_root():
    # The builds find the sources on their own: in the repository above
    # python/, or in the sdist.
    e = {k: v for k, v in os.environ.items() if k not in ("KALVEX_SOURCE_ROOT", "KALVEX_BUILD_DIR")}
    e.setdefault("KALVEX_BUILD_JOBS", "4")
    return e


def build_leftovers():
    """What a build may leave in the source folder."""
    return sorted(n for n in os.listdir(PYTHON_DIR) if n == "build" or n.endswith(".egg-info")
                  or n == "kernel-sources")


def pip(*args, cwd):
    p = subprocess.run([sys.executable, "-m", "pip"] + list(args), capture_output=True, text=True, timeout=1200,
                       cwd=cwd, env=env_without_root())
    assert p.returncode == 0, p.stdout[-3000:] + p.stderr[-3000:]
    return p


def test_wheel_without_deps_has_license_and_readme_and_leaves_no_build_folders(tmp_path):
    before = build_leftovers()
    pip("wheel", "--no-deps", "--no-build-isolation", "--no-index", "-w", str(tmp_path), PYTHON_DIR, cwd=str(tmp_path))
    assert build_leftovers() == before == []
    (wheel,) = [n for n in os.listdir(tmp_path) if n.endswith(".whl")]
    with zipfile.ZipFile(tmp_path / wheel) as z:
        names = z.namelist()
        info = [n for n in names if ".dist-info/" in n]
        (lic,) = [n for n in info if os.path.basename(n) == "LICENSE"]
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
            assert z.read(lic) == f.read()
        (meta,) = [n for n in info if n.endswith("/METADATA")]
        text = z.read(meta).decode()
        assert "# kalvex for Python" in text and "Description-Content-Type: text/markdown" in text
        for part in ("kalvex/__init__.py", "kalvex/__main__.py", "kalvex/py.typed", "kalvex/_core.pyi"):
            assert part in names
        assert any(re.fullmatch(r"kalvex/_core\..*\.so", n) for n in names)


def compiled_sources():
    """Every repository file the module's build reads, found here
    independently of setup.py: the sections of sources.list, the case-file
    library (and the CMake list that names its sources), the entries' call
    helpers and the floating-point flags' file."""
    files, section = ["sources.list", "cases/CMakeLists.txt"], None
    with open(os.path.join(ROOT, "sources.list")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[(\w+)\]", line)
            if m:
                section = m.group(1)
            elif section in SECTIONS:
                files.append(line)
    cases = [os.path.join("cases", n) for n in os.listdir(os.path.join(ROOT, "cases")) if n.endswith((".cpp", ".h"))]
    return sorted(set(files + cases + ["entry/fp_hold.h", "entry/entry_call.h", "platform/fp_flags.txt"]))


def test_sdist_carries_every_source_and_installs_offline_on_its_own(tmp_path):
    before = build_leftovers()
    p = subprocess.run([sys.executable, "setup.py", "-q", "sdist", "-d", str(tmp_path / "dist")], capture_output=True,
                       text=True, timeout=600, cwd=PYTHON_DIR, env=env_without_root())
    assert p.returncode == 0, p.stderr[-3000:]
    assert build_leftovers() == before == []
    (sdist,) = os.listdir(tmp_path / "dist")
    with tarfile.open(tmp_path / "dist" / sdist) as t:
        members = {m.name.split("/", 1)[1]: m for m in t.getmembers() if "/" in m.name}
        bundled = sorted(n[len("kernel-sources/"):] for n in members if n.startswith("kernel-sources/")
                         and members[n].isfile())
        assert bundled == compiled_sources()
        assert members["LICENSE"].isfile() and not members["LICENSE"].issym()
        for n in ("setup.py", "pyproject.toml", "README.md", "NEWS.md", "src/core.cpp", "kalvex/__init__.py"):
            assert n in members, n
        assert not any(n.startswith("..") or "/../" in n for n in members)
    # Installed from the file alone, with no repository to fall back on.
    site = tmp_path / "site"
    pip("install", "--no-build-isolation", "--no-index", "--no-deps", "--target", str(site),
        str(tmp_path / "dist" / sdist), cwd=str(tmp_path))
    code = ("import sys; sys.path.insert(0, %r); import kalvex; print(kalvex.__file__); "
            "print(kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8, 1.3, 0.6, 1.1, 0.9], "
            "[0.9, 2.0, 0.5, 1.5, 1.0], [0.2, -0.4, 0.7, 0.1, 0.3]).out0.hex()); "
            "print(float(kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8, 1.3, 0.6, 1.1, 0.9], "
            "[0.9, 2.0, 0.5, 1.5, 1.0], [0.2, -0.4, 0.7, 0.1, 0.3]).d1[7, 2]).hex())" % str(site))
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=str(tmp_path))
    assert p.returncode == 0, p.stderr
    where, value, partial = p.stdout.split()
    assert where.startswith(str(site))
    want = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, [0.8, 1.3, 0.6, 1.1, 0.9], [0.9, 2.0, 0.5, 1.5, 1.0],
                           [0.2, -0.4, 0.7, 0.1, 0.3])
    assert value == want.out0.hex() and partial == float(want.d1[7, 2]).hex()


def test_importing_the_unbuilt_source_folder_says_so():
    p = subprocess.run([sys.executable, "-c", "import kalvex"], capture_output=True, text=True, timeout=120,
                       cwd=PYTHON_DIR, env=env_without_root())
    assert p.returncode != 0
    last = p.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: Error importing kalvex: you should not try to import kalvex from its "
                           "source folder"), p.stderr
    assert "circular import" not in last


@pytest.fixture(scope="module")
def case_file(tmp_path_factory, cli):
    text, _ = case_gen.generate(seed=20270103, cases=300)
    path = tmp_path_factory.mktemp("cases") / "generated.txt"
    path.write_text(text)
    return path


def run(args, stdin=None):
    return subprocess.run(args, capture_output=True, timeout=600, input=stdin)


@pytest.mark.parametrize("options", [[], ["--threads", "4"], ["--jacobian"], ["--threads", "3", "--jacobian"]])
def test_python_m_kalvex_prints_the_drivers_bytes(cli, case_file, options):
    want = run([cli] + options + [str(case_file)])
    got = run([sys.executable, "-m", "kalvex"] + options + [str(case_file)])
    assert want.returncode == got.returncode == 0
    assert got.stdout == want.stdout and len(got.stdout) > 10000
    with open(case_file, "rb") as f:
        data = f.read()
    assert run([sys.executable, "-m", "kalvex"] + options + ["-"], stdin=data).stdout == want.stdout


@pytest.mark.parametrize("bad", ["P1 = 0.3\nP1 = 0.4\n", "P2 = x\n", "\ufeffP1 = 1\nnonsense\n"])
def test_python_m_kalvex_on_bad_input_as_the_driver(cli, case_file, tmp_path, bad):
    path = tmp_path / "bad.txt"
    with open(case_file) as f:
        path.write_text(f.read() + "\n" + bad)
    want = run([cli, str(path)])
    got = run([sys.executable, "-m", "kalvex", str(path)])
    assert want.returncode == got.returncode == 2
    assert got.stdout == want.stdout
    assert got.stderr.split(b": ", 1)[1] == want.stderr.split(b": ", 1)[1]
    missing = run([sys.executable, "-m", "kalvex", str(tmp_path / "none.txt")])
    assert missing.returncode == 1 and b"none.txt" in missing.stderr

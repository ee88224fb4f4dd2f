"""Helpers shared by the Windows tests: a private Wine prefix and running
the stand-in host under it. Output blocks are read and compared by
support/output_bits.py."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from output_bits import TestFailure, check  # noqa: E402


@contextlib.contextmanager
def wine_prefix():
    """A fresh Wine prefix in a temporary folder: no window, no dialogs,
    no debug output. The prefix and its wineserver go away afterwards."""
    if shutil.which("wine") is None:
        raise TestFailure("wine is not installed; scripts/install-deps installs wine and wine32")
    prefix = tempfile.mkdtemp(prefix="kalvex-wine-")
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)
        shutil.rmtree(prefix, ignore_errors=True)


def windows_path(path):
    """A Linux path as the Windows program sees it (Wine maps / to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_host(env, host, args, expect_status=0):
    """Runs kalvex-host.exe under Wine; returns its standard output.
    Anything on standard error is a failure: the module prints nothing."""
    cmd = ["wine", host] + list(args)
    # Files, not pipes: Wine's background processes inherit the handles and
    # would hold a pipe open for seconds after the program has exited.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errf:
        p = subprocess.run(cmd, env=env, stdout=out, stderr=errf, timeout=900)
        out.seek(0)
        errf.seek(0)
        text, err = out.read().decode(), errf.read().decode(errors="replace")
    # Wine's own notes when it sets up a new prefix are not the program's.
    notes = ("wine: configuration in ", "wine: created the configuration directory")
    err = "\n".join(l for l in err.splitlines() if not l.startswith(notes))
    check(p.returncode == expect_status,
          "%s exited with %d, expected %d; stderr:\n%s" % (" ".join(cmd), p.returncode, expect_status, err))
    check(err.strip() == "", "%s wrote to standard error:\n%s" % (" ".join(cmd), err))
    return text

"""What the build accepts: CPython from the stable ABI's version on, and PyPy."""
import glob
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def cpython_39():
    """A CPython 3.9 with its headers, if this machine has one."""
    pyenv = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = [shutil.which("python3.9")] + sorted(glob.glob(f"{pyenv}/versions/3.9*/bin/python3.9"))
    for exe in filter(None, found):
        probe = subprocess.run([exe, "-c", "import sys; print(sys.implementation.name, "
                                "sys.version_info[:2] == (3, 9))"], capture_output=True, text=True)
        if probe.returncode == 0 and probe.stdout.split() == ["cpython", "True"]:
            return exe
    return None


def test_cpython_before_the_stable_abi_version_is_refused_clearly(tmp_path):
    if not (ROOT / "CMakeLists.txt").exists():
        pytest.skip("needs the source tree (the suite runs against an installed wheel)")
    exe = cpython_39()
    if exe is None:
        pytest.skip("no CPython 3.9 on this machine")
    cmake = shutil.which("cmake", path=os.path.dirname(sys.executable)) or shutil.which("cmake")
    configure = subprocess.run(
        [cmake, "-S", str(ROOT), "-B", str(tmp_path), "-DTOVRIN_BUILD_PYTHON=ON",
         "-DTOVRIN_BUILD_TESTS=OFF", f"-DPython_EXECUTABLE={exe}"],
        capture_output=True, text=True)
    assert configure.returncode != 0
    message = " ".join(configure.stderr.split())
    assert "tovrin_auth needs CPython 3.10 or newer, or PyPy 3.9 or newer; found CPython 3.9" \
        in message

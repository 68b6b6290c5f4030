"""Importing kiv where it cannot work: the error names the interpreter the
package was built for and the one that runs it, and says what is wrong.
Each import runs in an interpreter of its own, with the package under test
(the build tree's or an installation's) on its path."""

import os
import platform
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kiv
from kiv import _built_for

PACKAGE = Path(kiv.__file__).resolve().parent


def import_kiv(python, package_parent, prelude=""):
    env = dict(os.environ, PYTHONPATH=str(package_parent))
    return subprocess.run([python, "-c", prelude + "import kiv"], capture_output=True, text=True, env=env,
                          cwd=package_parent)


def last_line(result):
    return result.stderr.strip().splitlines()[-1]


def test_built_for_names_the_build_interpreter():
    assert _built_for.EXTENSION_FILE == Path(kiv._kiv.__file__).name
    assert _built_for.VERSION == platform.python_version()
    assert os.path.realpath(_built_for.EXECUTABLE) == os.path.realpath(sys.executable)


def test_missing_numpy_is_named():
    # None in sys.modules makes the import of numpy fail as a missing one does.
    result = import_kiv(sys.executable, PACKAGE.parent, "import sys; sys.modules['numpy'] = None; ")
    assert result.returncode != 0
    assert last_line(result) == (
        "ImportError: kiv was built for %s (%s); this is %s (%s): numpy cannot be imported (import of numpy "
        "halted; None in sys.modules); install numpy for this interpreter (for Debian's /usr/bin/python3: "
        "python3-numpy), or run %s" % (_built_for.EXECUTABLE, _built_for.VERSION, sys.executable,
                                       platform.python_version(), _built_for.EXECUTABLE))


def test_extension_of_another_python_is_named(tmp_path):
    """A copy of the package as a build for Python 3.99 would be: its
    extension's file named for that interpreter, and _built_for saying so."""
    copy = tmp_path / "kiv"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
    other = "_kiv.cpython-399-x86_64-linux-gnu.so"
    (copy / _built_for.EXTENSION_FILE).rename(copy / other)
    (copy / "_built_for.py").write_text(
        'EXECUTABLE = "/opt/other/bin/python3.99"\nVERSION = "3.99.0"\nEXTENSION_FILE = "%s"\n' % other)
    result = import_kiv(sys.executable, tmp_path)
    assert result.returncode != 0
    assert last_line(result) == (
        "ImportError: kiv was built for /opt/other/bin/python3.99 (3.99.0); this is %s (%s): its extension %s "
        "is not one this interpreter loads (it loads %s); build kiv for this interpreter (pip install ./python "
        "--no-build-isolation with it, or CMake with -DKIV_PYTHON=%s), or run /opt/other/bin/python3.99" % (
            sys.executable, platform.python_version(), other, _built_for.EXTENSION_FILE, sys.executable))


def other_interpreters():
    """python3 programs on PATH that are not the one the package was built for."""
    own = {os.path.realpath(_built_for.EXECUTABLE), os.path.realpath(sys.executable)}
    found = []
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(directory, "python3")
        if os.access(candidate, os.X_OK) and os.path.realpath(candidate) not in own:
            found.append(candidate)
    return found


def test_another_interpreter_on_path_is_told_which_one_to_use():
    interpreters = other_interpreters()
    if not interpreters:
        pytest.skip("no other python3 on PATH")
    for python in interpreters:
        result = import_kiv(python, PACKAGE.parent)
        # One that has numpy and loads the extension's ABI imports it; any
        # other is told which interpreter the package is for.
        if result.returncode != 0:
            line = last_line(result)
            assert line.startswith("ImportError: kiv was built for %s (%s); this is " % (
                _built_for.EXECUTABLE, _built_for.VERSION)), (python, result.stderr)
            assert "or run %s" % _built_for.EXECUTABLE in line, (python, result.stderr)

"""The extension's import, with an error that names the interpreter the
package was built for and the one that runs it, for the two usual
causes: the extension was built for another Python (whose extensions the
running one does not load), or numpy is missing from the running one."""

import importlib
import platform
import sys
import sysconfig
from types import ModuleType

from . import _built_for


def _mismatch(what: str) -> str:
    return "kiv was built for %s (%s); this is %s (%s): %s" % (
        _built_for.EXECUTABLE, _built_for.VERSION, sys.executable or "an interpreter of unknown path",
        platform.python_version(), what)


def _remedy() -> str:
    return ("; build kiv for this interpreter (pip install ./python --no-build-isolation with it, or CMake "
            "with -DKIV_PYTHON=%s), or run %s" % (sys.executable, _built_for.EXECUTABLE))


def extension() -> ModuleType:
    """kiv._kiv, once numpy imports as well; else an ImportError that says why."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    numpy_error = None
    try:
        importlib.import_module("numpy")
    except ImportError as error:
        numpy_error = error
    try:
        module = importlib.import_module("kiv._kiv")
    except ImportError as error:
        if "_kiv" + suffix != _built_for.EXTENSION_FILE:
            what = "its extension %s is not one this interpreter loads (it loads _kiv%s)" % (
                _built_for.EXTENSION_FILE, suffix)
            raise ImportError(_mismatch(what + _remedy()), name="kiv") from error
        if numpy_error is None:
            raise ImportError(_mismatch("its extension kiv._kiv cannot be imported (%s)" % error + _remedy()),
                              name="kiv") from error
    if numpy_error is not None:
        raise ImportError(_mismatch("numpy cannot be imported (%s); install numpy for this interpreter "
                                    "(for Debian's /usr/bin/python3: python3-numpy), or run %s" % (
                                        numpy_error, _built_for.EXECUTABLE)), name="kiv") from numpy_error
    return module

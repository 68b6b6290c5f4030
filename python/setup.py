"""Builds the extension kiv._kiv and the library libkiv_sdk it links against
with the repository's CMake, and puts both into the package: the extension
finds the library next to itself through its run path ($ORIGIN).

KIV_BUILD_BASE, when set, is the directory for setuptools' and CMake's build
files (default: build/ here), so that a build leaves this tree as it was.
CMAKE_BUILD_PARALLEL_LEVEL and CMAKE_GENERATOR work as they do for CMake."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent


def project_version():
    text = (REPOSITORY / "CMakeLists.txt").read_text()
    match = re.search(r"project\(kiv_sdk VERSION ([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in %s" % (REPOSITORY / "CMakeLists.txt"))
    return match.group(1)


class CMakeBuild(build_ext):
    """Configures the repository with only the library and the Python
    package, builds them and installs them into a staging prefix whose lib
    directory is the package's own, so that the extension's run path is
    $ORIGIN; the extension and the library are copied from there."""

    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        staging = Path(self.build_temp).resolve() / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        configure = [
            "cmake", "-S", str(REPOSITORY), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKIV_PYTHON=%s" % sys.executable,
            "-DKIV_BUILD_PYTHON=ON",
            "-DKIV_BUILD_TESTS=OFF", "-DKIV_BUILD_SIM=OFF", "-DKIV_BUILD_TOOLS=OFF", "-DKIV_BUILD_BENCH=OFF",
            "-DCMAKE_INSTALL_LIBDIR=kiv", "-DKIV_PYTHON_INSTALL_DIR=.",
        ]
        if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        self.spawn(configure)
        self.spawn(["cmake", "--build", str(build_dir), "--target", "kiv_python"])
        self.spawn(["cmake", "--install", str(build_dir), "--prefix", str(staging)])

        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        built = sorted((staging / "kiv").glob("_kiv*.so"))
        if len(built) != 1:
            raise RuntimeError("expected one extension in %s, found %s" % (staging / "kiv", built))
        shutil.copyfile(built[0], target)
        # The library under the name the extension asks for (its soname):
        # a wheel holds no symbolic links.
        soname = self.soname(built[0])
        shutil.copyfile((staging / "kiv" / soname).resolve(), target.parent / soname)
        # Which interpreter the extension is for, written by CMake (kiv/_load.py).
        shutil.copyfile(staging / "kiv" / "_built_for.py", target.parent / "_built_for.py")

    @staticmethod
    def soname(extension):
        """The libkiv_sdk the extension needs, as its dynamic section names it."""
        out = subprocess.run(["readelf", "-d", str(extension)], check=True, capture_output=True, text=True).stdout
        names = re.findall(r"\(NEEDED\)\s+Shared library: \[(libkiv_sdk[^\]]*)\]", out)
        if len(names) != 1:
            raise RuntimeError("%s does not need exactly one libkiv_sdk: %s" % (extension, names))
        return names[0]


options = {}
if os.environ.get("KIV_BUILD_BASE"):
    base = os.path.abspath(os.environ["KIV_BUILD_BASE"])
    os.makedirs(base, exist_ok=True)
    options = {"build": {"build_base": base}, "egg_info": {"egg_base": base}}

setup(
    version=project_version(),
    ext_modules=[Extension("kiv._kiv", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options=options,
)

"""Builds the package's wheel offline from the source tree, installs it into
a fresh virtual environment that sees the system's packages (numpy,
pytest, mypy) and runs Python tests against that installation, with
nothing of the build tree on the path.

    installed_wheel.py SOURCE_DIR WORK_DIR TEST_FILE...

WORK_DIR is emptied first. KIV_SIM names kiv-sim for the tests."""

import glob
import os
import shutil
import subprocess
import sys
import venv
from pathlib import Path

PYTHON = "/usr/bin/python3"


def run(command, **options):
    print("+ " + " ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True, **options)


def clean_environment(work):
    """The test's environment without the build tree's package on the path."""
    env = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "PYTHONHOME")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    env["PIP_NO_INDEX"] = "1"  # offline: nothing may come from a package index
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env["MYPY_CACHE_DIR"] = str(work / "mypy-cache")
    return env


def build_and_install(source, work, env):
    wheels = work / "wheels"
    build_env = dict(env, KIV_BUILD_BASE=str(work / "build"))
    # Beside the other tests that ctest runs meanwhile.
    build_env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 2)))
    run([PYTHON, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", wheels, source / "python"],
        env=build_env)
    wheel = glob.glob(str(wheels / "kiv-*.whl"))
    if len(wheel) != 1:
        sys.exit("expected one wheel in %s, found %s" % (wheels, wheel))
    environment = work / "venv"
    run([PYTHON, "-m", "venv", "--system-site-packages", environment], env=env)
    python = environment / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-deps", wheel[0]], env=env)
    return environment, python


def check_location(environment, python, env, cwd):
    """The package and its library both come from the environment."""
    where = subprocess.run(
        [python, "-c", "import kiv, kiv._kiv as k; print(kiv.__file__); print(k.__file__)"],
        check=True, capture_output=True, text=True, env=env, cwd=cwd).stdout.split()
    for path in where:
        if not Path(path).resolve().is_relative_to(environment.resolve()):
            sys.exit("kiv was imported from %s, outside %s" % (path, environment))
    maps = subprocess.run(
        [python, "-c", "import kiv; print(open('/proc/self/maps').read())"],
        check=True, capture_output=True, text=True, env=env, cwd=cwd).stdout
    libraries = {line.split()[-1] for line in maps.splitlines() if "libkiv_sdk" in line}
    package = Path(where[0]).resolve().parent
    if not libraries or any(Path(lib).resolve().parent != package for lib in libraries):
        sys.exit("libkiv_sdk was loaded from %s, not from %s" % (sorted(libraries), package))
    print("kiv and libkiv_sdk come from %s" % package, flush=True)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, work = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    tests = sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = clean_environment(work)
    environment, python = build_and_install(source, work, env)
    test_dir = source / "tests" / "python"
    check_location(environment, python, env, test_dir)
    run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider",
         "-W", "error::pytest.PytestUnraisableExceptionWarning", *tests], env=env, cwd=test_dir)


if __name__ == "__main__":
    main()

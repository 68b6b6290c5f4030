"""The package's types: the extension's signatures (inspect.signature), its
stubs against the module as built (mypy's stubtest, which compares the
parameters too), and the Python guides' examples and examples/python/
type checked against them. The module under test is the one imported here: the
build tree's, or an installation's (tests/python/installed_wheel.py)."""

import inspect
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import kiv
import kiv._kiv

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = Path(kiv.__file__).resolve().parent
STUB = PACKAGE / "_kiv.pyi"
ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    """One cache for the module's mypy runs: numpy's stubs are read once."""
    return tmp_path_factory.mktemp("mypy-cache")


def run_mypy_tool(args, cwd, cache):
    env = dict(os.environ, MYPY_CACHE_DIR=str(cache))
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, env=env, cwd=cwd)


def type_check(tmp_path, cache, sources):
    """mypy over the given {file name: text}; its result."""
    files = []
    for name, text in sources.items():
        (tmp_path / name).write_text(text)
        files.append(name)
    return run_mypy_tool(["mypy", "--no-error-summary", "--show-error-codes", *files], tmp_path, cache)


def test_the_package_is_typed():
    assert (PACKAGE / "py.typed").is_file()
    assert STUB.is_file()


def test_the_package_type_checks(tmp_path, mypy_cache):
    """Its Python part against the stubs, as a user's mypy reads both."""
    result = run_mypy_tool(["mypy", "--no-error-summary", "-p", "kiv"], tmp_path, mypy_cache)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_match_the_module(tmp_path, mypy_cache):
    result = run_mypy_tool(["mypy.stubtest", "kiv._kiv", "--allowlist", str(ALLOWLIST)], tmp_path, mypy_cache)
    assert result.returncode == 0, result.stdout + result.stderr


# Parameter names, and whether each has a default, as (name, defaulted).
def documented_parameters(function):
    """From the signature line pybind11 writes first in each docstring."""
    line = function.__doc__.splitlines()[0]
    inner = line[line.index("(") + 1:line.rindex(") ->")]
    parts, depth, current = [], 0, ""
    for char in inner:
        depth += char in "([{"
        depth -= char in ")]}"
        if char == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += char
    if current.strip():
        parts.append(current)
    return [(part.split(":")[0].strip(), "=" in part) for part in parts]


def inspected_parameters(function):
    prefix = {inspect.Parameter.VAR_POSITIONAL: "*", inspect.Parameter.VAR_KEYWORD: "**"}
    return [(prefix.get(p.kind, "") + p.name, p.default is not inspect.Parameter.empty)
            for p in inspect.signature(function).parameters.values()]


def extension_functions():
    """Every function of the extension, by name: the module's and its classes'."""
    found = {}
    for name, value in vars(kiv._kiv).items():
        members = vars(value).items() if isinstance(value, type) else [(None, value)]
        for member_name, member in members:
            member = getattr(member, "__func__", member)  # staticmethod
            if type(member).__name__ == "builtin_function_or_method" and member.__doc__:
                found[name if member_name is None else name + "." + member_name] = member
    return found


def test_extension_functions_have_signatures():
    """inspect.signature (which stubtest and IDEs read) gives each function
    the parameters pybind11 itself documents."""
    functions = extension_functions()
    assert {"Device.get_lens", "Device.stream", "Stream.next", "Frame.array", "Layout.from_file",
            "sdk_version"} <= set(functions)
    mismatched = {name: (inspected_parameters(f), documented_parameters(f)) for name, f in functions.items()
                  if inspected_parameters(f) != documented_parameters(f)}
    assert mismatched == {}
    assert str(inspect.signature(kiv.Device.stream)) == "(self, channel, queue=256, handler=None)"
    assert str(inspect.signature(kiv.Frame.array)) == "(self, dtype='u1', shape=None)"
    assert str(inspect.signature(kiv.Layout.from_file)) == "(path)"


def test_python_methods_have_signatures():
    """The methods kiv's Python part puts on the extension's classes."""
    assert list(inspect.signature(kiv.Device.__init__).parameters) == [
        "self", "ip", "port", "timeout_ms", "on_state", "on_message", "layout"]
    assert list(inspect.signature(kiv.Device.messages).parameters) == ["self", "queue", "heartbeats"]
    assert list(inspect.signature(kiv.Device.set_cfg).parameters) == ["self", "path", "body"]


def test_channel_names_the_documented_layout():
    assert [(c.name, int(c)) for c in kiv.Channel] == [
        (c.name.upper(), c.number) for c in kiv.Layout.documented().channels]


def guide_python_examples():
    """The ```python blocks of docs/python.md, then of the Python sections of
    docs/data-layouts.md and docs/recordings.md, in that order."""
    docs = ROOT / "docs"
    blocks = re.findall(r"^```python\n(.*?)^```", (docs / "python.md").read_text(), re.S | re.M)
    for guide in ("data-layouts.md", "recordings.md"):
        text = (docs / guide).read_text()
        for section in re.findall(r"^## Python.*?(?=^## |\Z)", text, re.S | re.M):
            blocks += re.findall(r"^```python\n(.*?)^```", section, re.S | re.M)
    return blocks


def test_guide_examples_type_check(tmp_path, mypy_cache):
    """The examples follow on from one another, as one session."""
    examples = guide_python_examples()
    assert len(examples) >= 3
    result = type_check(tmp_path, mypy_cache, {"guides.py": "\n".join(examples)})
    assert result.returncode == 0, result.stdout + result.stderr


def test_python_examples_type_check(tmp_path, mypy_cache):
    """examples/python/, each program as it stands."""
    examples = sorted((ROOT / "examples" / "python").glob("*.py"))
    assert examples
    result = type_check(tmp_path, mypy_cache, {path.name: path.read_text() for path in examples})
    assert result.returncode == 0, result.stdout + result.stderr


# Code that runs into a TypeError or AttributeError: mypy must refuse each,
# which it does only when it reads the stubs (and not Any) for kiv.
MISUSES = {
    "a camera by name": 'kiv.Device("127.0.0.1").get_lens("left")',
    "a keyword the method lacks": 'kiv.Device("127.0.0.1").stream(2, size=3)',
    "an attribute no channel layout has": 'kiv.Layout.documented().channels[0].colour',
    "a handler of another arity": 'kiv.Device("127.0.0.1", on_state=lambda a, b: None)',
    "a record field of another type": 'kiv.Osd(x="ten")',
    "an unknown channel constant": 'kiv.Channel.COLOUR',
    "an unknown error class": 'kiv.LayoutError',
    "a recording's channels by another keyword": 'kiv.Recording("run.mcap").frames(channel=0)',
    "a recorded frame's time as text": 'kiv.Recording("run.mcap").frames().__next__().receive_ns.upper()',
}


def test_misuse_is_refused(tmp_path, mypy_cache):
    names = {"misuse_%d.py" % i: what for i, what in enumerate(MISUSES)}
    result = type_check(tmp_path, mypy_cache,
                        {name: "import kiv\n\n" + MISUSES[what] + "\n" for name, what in names.items()})
    refused = {names[name] for name in re.findall(r"^(misuse_\d+\.py):3: error", result.stdout, re.M)}
    assert refused == set(MISUSES), result.stdout + result.stderr


def test_typed_use_of_the_results(tmp_path, mypy_cache):
    """What the stubs say of results: mypy's own view of them."""
    code = textwrap.dedent("""\
        import kiv

        device = kiv.Device("127.0.0.1", 8000, layout="layout.json")
        with device.stream(kiv.Channel.GREY) as stream:
            for frame in stream:
                reveal_type(frame)
                reveal_type(frame.pose.position)
        reveal_type(device.messages().next(timeout=1.0))
        reveal_type(kiv.Layout.documented().channel("grey").encoding)
        with kiv.Recording("run.mcap") as recording:
            for recorded in recording:
                reveal_type(recorded)
                reveal_type(recorded.image)
        """)
    result = type_check(tmp_path, mypy_cache, {"use.py": code})
    revealed = re.findall(r'Revealed type is "([^"]*)"', result.stdout)
    assert revealed == ["kiv._kiv.Frame",
                        "numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._32Bit]]]",
                        "Any", "Union[builtins.str, None]", "kiv._kiv.RecordedFrame",
                        "numpy.ndarray[Any, Any]"], result.stdout

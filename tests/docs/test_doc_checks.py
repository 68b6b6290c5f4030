"""The documentation checks catch what they are for: broken links, an
undocumented C or C++ name, a Python name without a docstring, a committed
kiv command reference that the program's --help no longer matches."""

import os
import pathlib
import shutil
import subprocess
import sys
import types

import pytest

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
sys.path.insert(0, str(DOCS))

import check_links  # noqa: E402
import python_reference  # noqa: E402

# Outside docs/, so that no check of the documentation meets its broken links.
LINKS = pathlib.Path(__file__).resolve().parent / "links"


def test_link_check_names_exactly_the_broken_links():
    problems = check_links.broken_links(str(LINKS / "index.md"))
    targets = sorted(p.split(": ")[1] for p in problems)
    assert targets == sorted(["missing.md", "#no-such-heading", "other.md#no-heading-there", "#repeated-2",
                              "sub/gone.txt"])


def test_link_check_fails_on_a_broken_link_and_passes_a_clean_file():
    script = [sys.executable, str(DOCS / "check_links.py")]
    broken = subprocess.run(script + [str(LINKS / "index.md")], capture_output=True, text=True)
    assert broken.returncode == 1 and "5 broken links" in broken.stdout
    clean = subprocess.run(script + [str(LINKS / "other.md")], capture_output=True, text=True)
    assert clean.returncode == 0, clean.stdout


@pytest.mark.parametrize("heading, anchor", [
    ("The C++ layer: `kiv/kiv.hpp`", "the-c-layer-kivkivhpp"),
    ("kiv bridge: the device in the field's live viewers", "kiv-bridge-the-device-in-the-fields-live-viewers"),
    ("Results and transport behaviour", "results-and-transport-behaviour"),
    ("See [the tour](#tour) now", "see-the-tour-now"),
    ("snake_case and-dashes", "snake_case-and-dashes"),
])
def test_anchors_are_named_as_github_names_them(heading, anchor):
    assert check_links.slug(heading) == anchor


HEADER = """/** @file
 * A fixture header. */
/** A documented kind. */
enum fixture_kind {
    FIXTURE_ONE, /**< documented */
    FIXTURE_TWO%s
};
/** A documented function. */
int fixture_call(void);
"""

DOXYFILE = """INPUT = {input}
OUTPUT_DIRECTORY = {output}
GENERATE_HTML = NO
GENERATE_LATEX = NO
GENERATE_XML = YES
QUIET = YES
"""


def run_api_check(tmp_path, header_text, headers=None):
    doxygen = os.environ.get("KIV_DOXYGEN") or shutil.which("doxygen")
    if not doxygen:
        pytest.skip("doxygen is not installed")
    header = tmp_path / "fixture.h"
    header.write_text(header_text)
    (tmp_path / "Doxyfile").write_text(DOXYFILE.format(input=header, output=tmp_path / "out"))
    subprocess.run([doxygen, str(tmp_path / "Doxyfile")], check=True, capture_output=True)
    return subprocess.run([sys.executable, str(DOCS / "check_api_docs.py"), str(tmp_path / "out" / "xml"),
                           *(headers or [str(header)])], capture_output=True, text=True)


def test_api_check_fails_on_an_enum_value_without_documentation(tmp_path):
    # Doxygen itself does not warn of it.
    result = run_api_check(tmp_path, HEADER % "")
    assert result.returncode == 1
    assert "enum value" in result.stdout and "FIXTURE_TWO" in result.stdout
    assert "FIXTURE_ONE" not in result.stdout


def test_api_check_passes_a_fully_documented_header(tmp_path):
    result = run_api_check(tmp_path, HEADER % " /**< documented too */")
    assert result.returncode == 0, result.stdout


def test_api_check_fails_on_a_header_that_the_reference_lacks(tmp_path):
    result = run_api_check(tmp_path, HEADER % " /**< documented too */",
                           headers=[str(tmp_path / "fixture.h"), "/somewhere/kiv_forgotten.h"])
    assert result.returncode == 1 and "kiv_forgotten.h: no @file comment" in result.stdout


def fixture_module(documented):
    module = types.ModuleType("fixture", "A fixture package. LIMIT is a number." if documented else "A fixture.")

    def call():
        pass

    class Thing:
        def method(self):
            pass

    if documented:
        call.__doc__ = "Does nothing."
        Thing.__doc__ = "A thing."
        Thing.method.__doc__ = "Does nothing either."
    module.call, module.Thing, module.LIMIT, module.__all__ = call, Thing, 5, ["call", "Thing", "LIMIT"]
    return module


def test_python_check_names_every_public_name_without_a_docstring():
    missing = python_reference.undocumented(fixture_module(documented=False))
    assert sorted(m.split(":")[0] for m in missing) == ["LIMIT", "Thing", "Thing.method", "call"]
    assert python_reference.undocumented(fixture_module(documented=True)) == []


# A stand-in for kiv: prints CLI11-shaped help for a small tree of subcommands
# (one nested level) and the closing paragraph
# every real help text repeats. HELP_EXTRA in the environment changes one text.
FAKE_KIV = """#!{python}
import os, sys
words = [w for w in sys.argv[1:] if w != "--help"]
footer = "Options may stand before or after the subcommand.\\n\\nExit status: 0 on success.\\n"
trees = {{(): ["get", "cmd"], ("cmd",): ["reboot"]}}
print("help of " + " ".join(words or ["kiv"]) + os.environ.get("HELP_EXTRA", ""))
print("Usage: " + " ".join(["kiv", *words]) + " [OPTIONS]")
print()
print("Options:")
print("  -h,--help                   Print this help message and exit")
if tuple(words) in trees:
    print()
    print("Subcommands:")
    for name in trees[tuple(words)]:
        print("  " + name.ljust(28) + "what " + name + " does")
print()
print(footer, end="")
"""


@pytest.fixture
def fake_kiv(tmp_path):
    path = tmp_path / "fake-kiv"
    path.write_text(FAKE_KIV.format(python=sys.executable))
    path.chmod(0o755)
    return path


def run_cli_reference(*args, env=None):
    return subprocess.run([sys.executable, str(DOCS / "cli_reference.py"), *map(str, args)], capture_output=True,
                          text=True, env=env)


def test_cli_reference_walks_every_subcommand_once(tmp_path, fake_kiv):
    page = tmp_path / "cli-reference.md"
    assert run_cli_reference(fake_kiv, page).returncode == 0
    text = page.read_text()
    titles = [line for line in text.splitlines() if line.startswith("## ")]
    assert titles == ["## `kiv`", "## `kiv get`", "## `kiv cmd`", "## `kiv cmd reboot`"]
    assert "help of cmd reboot\nUsage: " in text
    # The repeated closing paragraph stays under kiv only.
    assert text.count("Exit status: 0 on success.") == 1


def test_cli_reference_check_fails_when_the_page_or_the_program_changed(tmp_path, fake_kiv):
    page = tmp_path / "cli-reference.md"
    assert run_cli_reference(fake_kiv, page).returncode == 0
    assert run_cli_reference(fake_kiv, page, "--check").returncode == 0
    changed_program = run_cli_reference(fake_kiv, page, "--check", env={**os.environ, "HELP_EXTRA": " (new option)"})
    assert changed_program.returncode == 1 and "regenerate" in changed_program.stderr
    page.write_text(page.read_text().replace("what get does", "what get did"))
    assert run_cli_reference(fake_kiv, page, "--check").returncode == 1

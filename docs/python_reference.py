#!/usr/bin/env python3
"""Writes the Python package's reference page and checks its docstrings.

    python_reference.py OUTPUT_DIR

Imports kiv from PYTHONPATH (the build tree's package), fails when a public
name of kiv (its __all__) or a public method of one of its classes has no
docstring, or when a constant (which cannot carry one) is not named in the
package's docstring, then writes OUTPUT_DIR/kiv.html with pydoc.
"""
import inspect
import os
import pydoc
import sys


def public_names(module):
    names = getattr(module, "__all__", None)
    if names is None:
        names = [n for n in dir(module) if not n.startswith("_") and not inspect.ismodule(getattr(module, n))]
    return list(names)


def has_doc(obj):
    return bool((getattr(obj, "__doc__", None) or "").strip())


def undocumented(module):
    missing = []
    package_doc = module.__doc__ or ""
    for name in public_names(module):
        if not hasattr(module, name):
            missing.append("%s: in __all__ but not defined" % name)
            continue
        obj = getattr(module, name)
        if inspect.isclass(obj) or inspect.isroutine(obj):
            if not has_doc(obj):
                missing.append(name)
            if inspect.isclass(obj):
                missing += ["%s.%s" % (name, m) for m, value in vars(obj).items()
                            if not m.startswith("_") and inspect.isroutine(value) and not has_doc(value)]
        elif name not in package_doc:
            missing.append("%s: a constant the package's docstring does not name" % name)
    return missing


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    import kiv
    missing = undocumented(kiv)
    for line in missing:
        print("no docstring: kiv." + line)
    if missing:
        print("%d public names of kiv without a docstring" % len(missing))
        return 1
    os.makedirs(argv[1], exist_ok=True)
    os.chdir(argv[1])
    pydoc.writedoc("kiv")
    print("every public name of kiv has a docstring; wrote %s" % os.path.join(argv[1], "kiv.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

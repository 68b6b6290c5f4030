"""Every public name of kiv, and every public property, method and static
method of its classes, says what it is: help(kiv.Lens) and the reference
page show nothing else. A pybind11 function without a docstring of its own
still carries the signature line pybind11 writes; that line alone is no
docstring."""

import inspect
import re

import kiv
import kiv._kiv

# The first line pybind11 puts into a function's docstring:
# "name(self: kiv._kiv.Device) -> kiv._kiv.Network".
_SIGNATURE_LINE = re.compile(r"^\w+\(.*\)( -> .+)?$")


def own_text(doc):
    """The docstring without pybind11's signature line."""
    lines = (doc or "").strip().splitlines()
    if lines and _SIGNATURE_LINE.match(lines[0].strip()):
        lines = lines[1:]
    return "\n".join(lines).strip()


def public_classes():
    """kiv's classes (its __all__, the pure-Python ones among them) and the
    extension's, by their public name."""
    classes = {}
    for module, names in ((kiv, kiv.__all__), (kiv._kiv, dir(kiv._kiv))):
        for name in names:
            value = getattr(module, name)
            if not name.startswith("_") and inspect.isclass(value):
                classes.setdefault(value, "kiv." + name)
    return classes


def defining_class(cls, name):
    """The class of cls's method resolution order whose own dict holds name."""
    for base in cls.__mro__:
        if name in vars(base):
            return base
    return None


def is_package_class(cls):
    return cls is not None and cls.__module__.split(".")[0] == "kiv"


def documented_members(cls):
    """(name, docstring) of the public properties, methods and static
    methods cls has from the package's own classes (not from object, int,
    Exception or pybind11's base)."""
    for name in dir(cls):
        if name.startswith("_") or not is_package_class(defining_class(cls, name)):
            continue
        member = inspect.getattr_static(cls, name)
        if isinstance(member, (staticmethod, classmethod)):
            member = member.__func__
        if isinstance(member, property) or inspect.isroutine(member) or inspect.ismethoddescriptor(member):
            yield name, member.__doc__
        # Anything else (an enumeration's members, a record's `fields`) is a
        # value, which cannot carry a docstring of its own.


def undocumented():
    missing = []
    for cls, name in sorted(public_classes().items(), key=lambda item: item[1]):
        if not own_text(cls.__doc__):
            missing.append(name)
        missing += ["%s.%s" % (name, member) for member, doc in documented_members(cls) if not own_text(doc)]
    for name in kiv.__all__:
        value = getattr(kiv, name)
        if inspect.isroutine(value) and not own_text(value.__doc__):
            missing.append("kiv." + name)
    return missing


def test_signature_line_alone_is_no_docstring():
    cases = [
        ("get_network(self: kiv._kiv.Device) -> kiv._kiv.Network\n", ""),
        ("close(self: kiv._kiv.Device) -> None\n\nCloses every stream.", "Closes every stream."),
        ("name(self: handle) -> str\n", ""),
        ("", ""),
        (None, ""),
        ("Device(ip, port=8000): logs in; close() logs out.", "Device(ip, port=8000): logs in; close() logs out."),
        ("The fields as a dict, in their order.", "The fields as a dict, in their order."),
    ]
    for doc, text in cases:
        assert own_text(doc) == text, doc


def test_walk_reaches_properties_methods_and_static_methods():
    """The walk sees the kinds of member the classes have, so that an empty
    list of missing docstrings means something."""
    members = {(name, member) for cls, name in public_classes().items() for member, _ in documented_members(cls)}
    for expected in [("kiv.Lens", "focal_length_x"),          # a record's field (read and write)
                     ("kiv.DeviceHealth", "last_heartbeat"),  # a computed field
                     ("kiv.Device", "get_network"),           # a method of the extension
                     ("kiv.Device", "set_cfg"),               # a method put in place in Python
                     ("kiv.Layout", "documented"),            # a static method
                     ("kiv.State", "value"),                  # an enumeration's value
                     ("kiv.Messages", "close")]:              # a pure-Python class
        assert expected in members
    assert ("kiv.State", "CONNECTED") not in members
    assert ("kiv.Error", "with_traceback") not in members


def test_every_public_member_has_a_docstring():
    missing = undocumented()
    assert not missing, "%d public members without a docstring:\n  %s" % (len(missing), "\n  ".join(missing))

#!/usr/bin/env python3
"""Fails when a public name of the API reference has no documentation.

Reads the XML that Doxygen writes beside the HTML (docs/Doxyfile.in) and
lists every public class, struct, function, variable, typedef, enumeration,
enumeration value and macro whose brief and detailed descriptions are both
empty. Doxygen's own warnings cover most of these, but not enumeration
values, and a header without a @file comment hides its names from Doxygen
altogether; this check names both.

    check_api_docs.py XML_DIR [HEADER...]

Every HEADER given must appear in the reference as a documented file.
"""
import os
import sys
import xml.etree.ElementTree as ET

MEMBER_KINDS = {"function", "variable", "typedef", "enum", "define", "friend"}
COMPOUND_KINDS = {"class", "struct", "union", "namespace", "file"}


def documented(element):
    for tag in ("briefdescription", "detaileddescription"):
        node = element.find(tag)
        if node is not None and "".join(node.itertext()).strip():
            return True
    return False


def location(element):
    loc = element.find("location")
    if loc is None:
        return "?"
    return "%s:%s" % (loc.get("file", "?"), loc.get("line", "?"))


def undocumented(xml_dir):
    found = []
    files = set()
    for name in sorted(os.listdir(xml_dir)):
        if not name.endswith(".xml") or name in ("index.xml", "Doxyfile.xml"):
            continue
        root = ET.parse(os.path.join(xml_dir, name)).getroot()
        for compound in root.iter("compounddef"):
            kind = compound.get("kind")
            if kind not in COMPOUND_KINDS or compound.get("prot", "public") != "public":
                continue
            title = compound.findtext("compoundname", "?")
            if kind == "file" and not title.endswith((".h", ".hpp")):
                continue  # a page of the reference (docs/mainpage.dox), not a header
            if kind == "file":
                files.add(title)
            if not documented(compound):
                found.append("%s: %s %s" % (location(compound), kind, title))
            for member in compound.iter("memberdef"):
                if member.get("kind") not in MEMBER_KINDS or member.get("prot") != "public":
                    continue
                if "=delete" in member.findtext("argsstring", "").replace(" ", ""):
                    continue  # not callable: nothing to document
                qualified = title + "::" + member.findtext("name", "?")
                if not documented(member):
                    found.append("%s: %s %s" % (location(member), member.get("kind"), qualified))
                for value in member.iter("enumvalue"):
                    if not documented(value):
                        found.append("%s: enum value %s::%s" % (location(member), qualified, value.findtext("name", "?")))
    return sorted(set(found)), files


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    missing, files = undocumented(argv[1])
    for header in argv[2:]:
        if os.path.basename(header) not in files:
            missing.append("%s: no @file comment, so none of its names are in the reference" % header)
    for line in missing:
        print("undocumented: " + line)
    if missing:
        print("%d public names without documentation" % len(missing))
        return 1
    print("every public name is documented (%d files)" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Checks that every library's DEPS list in CMakeLists.txt names exactly the libraries its includes use.

Each `vesk_area(<name> DIRS <dirs...> DEPS <deps...>)` call makes one library from the .cpp files of
its DIRS. A quoted include such as `#include "graph/rows.hpp"` in one of those folders uses the library
that owns src/graph. The check fails when a folder includes a header of a library its DEPS do not
list, and when DEPS list a vesk_ library that no include of the folder uses.

Usage: check_include_deps.py <source root>   (the folder holding CMakeLists.txt and src/)
"""

import pathlib
import re
import sys

AREA_CALL = re.compile(r"^\s*vesk_area\((.*?)\)", re.MULTILINE | re.DOTALL)
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
KEYWORDS = ("DIRS", "DEPS")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h")


def read_areas(cmake_text):
    """Library name -> {"DIRS": [...], "DEPS": [...]} for every vesk_area call."""
    areas = {}
    for call in AREA_CALL.finditer(cmake_text):
        words = call.group(1).split()
        fields = {keyword: [] for keyword in KEYWORDS}
        current = None
        for word in words[1:]:
            if word in KEYWORDS:
                current = word
            elif current is not None:
                fields[current].append(word)
        areas[words[0]] = fields
    return areas


def owner_of(include, folder_owner):
    """The library owning the deepest source folder that holds `include`, or None for a header from elsewhere."""
    parts = pathlib.PurePosixPath("src", include).parent.parts
    for end in range(len(parts), 1, -1):
        owner = folder_owner.get("/".join(parts[:end]))
        if owner is not None:
            return owner
    return None


def check(root):
    """The list of problems found under `root`, each a line naming the folder and the header."""
    areas = read_areas((root / "CMakeLists.txt").read_text(encoding="utf-8"))
    folder_owner = {folder: name for name, fields in areas.items() for folder in fields["DIRS"]}
    problems = []

    for folder in sorted(path for path in (root / "src").iterdir() if path.is_dir()):
        relative = folder.relative_to(root).as_posix()
        if relative not in folder_owner:
            problems.append(f"{relative}: no vesk_area in CMakeLists.txt builds this folder")

    for name, fields in sorted(areas.items()):
        declared = {dep[len("vesk_"):] for dep in fields["DEPS"] if dep.startswith("vesk_")}
        used = set()
        for folder in fields["DIRS"]:
            for source in sorted((root / folder).iterdir()):
                if source.suffix not in SOURCE_SUFFIXES:
                    continue
                for include in QUOTED_INCLUDE.findall(source.read_text(encoding="utf-8")):
                    owner = owner_of(include, folder_owner)
                    if owner is None or owner == name:
                        continue
                    used.add(owner)
                    if owner not in declared:
                        problems.append(f"{source.relative_to(root).as_posix()} includes \"{include}\", "
                                        f"but vesk_{name} does not list vesk_{owner} in its DEPS")
        for unused in sorted(declared - used):
            problems.append(f"vesk_{name} lists vesk_{unused} in its DEPS, but no file in "
                            f"{' '.join(fields['DIRS'])} includes a header of vesk_{unused}")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

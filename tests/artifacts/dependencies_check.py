#!/usr/bin/env python3
"""The packages ./check installs are those README.md's table of dependencies
names, and no others.

  dependencies_check.py SOURCE_DIR

./check's PACKAGES, read from its source without running it, against the
last column of the table under "## What they need" in README.md, where each
package stands in backquotes.  A package that one has and the other lacks is
named, with the file to mend."""
import ast
import os
import re
import sys


def check_packages(path):
    """The names of PACKAGES in ./check, a tuple of (package, what for)."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and [getattr(t, "id", None) for t in node.targets] == ["PACKAGES"]:
            return [package for package, _ in ast.literal_eval(node.value)]
    return None


def readme_packages(path):
    """The packages of the last column of the dependencies' table, or None
    when there is no such table."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## What they need\n(.*?)(?=^## )", text, re.M | re.S)
    if not section:
        return None
    rows = [l for l in section.group(1).split("\n") if l.startswith("| ")]
    if not rows or not rows[0].startswith("| Dependency |") or not rows[0].rstrip().endswith("| Debian packages |"):
        return None
    found = []
    for row in rows[1:]:
        found += re.findall(r"`([^`]+)`", row.rstrip().rstrip("|").rsplit("|", 1)[1])
    return found


def main(top):
    installs = check_packages(os.path.join(top, "check"))
    listed = readme_packages(os.path.join(top, "README.md"))
    problems = []
    if installs is None:
        problems.append("check: no PACKAGES, the list of the packages it installs")
    if listed is None:
        problems.append("README.md: no table of dependencies under \"## What they need\" whose last column is "
                        "\"Debian packages\"")
    if not problems:
        problems += [f"{p}: ./check installs it (PACKAGES in check), but README.md's table of dependencies does not "
                     "name it: add it, in backquotes, to the row of what needs it" for p in installs if p not in listed]
        problems += [f"{p}: README.md's table of dependencies names it, but ./check does not install it: add it to "
                     "PACKAGES in check, or take it out of the table" for p in dict.fromkeys(listed) if p not in installs]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

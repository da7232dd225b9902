#!/usr/bin/env python3
"""The documents' check fails on a routine's arguments changed in one
document alone, README.md or docs/routines.md, with a line for each routine
the change touches, naming it and the file, and none for any other.  Each
routine's place in each document is changed in turn, the documents
otherwise as they stand: its first argument's use (read, written), its first
argument's kind (integer, text), its last argument's position.

  documents_cases.py ARGUMENTS SOURCE_DIR

ARGUMENTS is the program that prints the rows' arguments, as for
documents_check.py."""
import re
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import documents_check  # noqa: E402
from documents_check import cells  # noqa: E402

ARGUMENTS = SOURCE = None
USE = re.compile(documents_check.USES)
OTHER_USE = {"read": "written", "written": "read", "read and written": "read"}
OTHER_KIND = {"date": "text", "dates": "text", "integer": "text", "text": "integer", "path": "integer"}


def other_use(text):
    """The first use in text, as another."""
    return USE.sub(lambda m: OTHER_USE[m.group(0)], text, count=1)


def later(position):
    return str(int(position) + 1)


# README.md: a change to the routine's cell of arguments, "0: date (read); ...".
def readme_use(cell):
    return re.sub(r"\(([^()]*)\)", lambda m: f"({other_use(m.group(1))})", cell, count=1)


def readme_kind(cell):
    return re.sub(r": (\w+)", lambda m: f": {OTHER_KIND[m.group(1)]}", cell, count=1)


def readme_position(cell):
    head, _, last = cell.rpartition("; ")
    last = re.sub(r"-?\d+(?=:)", lambda m: later(m.group(0)), last, count=1)
    return f"{head}; {last}" if head else last


# docs/routines.md: a change to the rows of the routine's table, "| 0 | integer | read: ... |".
def joined(cs):
    return "| " + " | ".join(cs) + " |"


def table_use(rows):
    first = cells(rows[0])
    return [joined(first[:2] + [other_use(first[2])] + first[3:])] + rows[1:]


def table_kind(rows):
    first = cells(rows[0])
    return [joined([first[0], OTHER_KIND[first[1]]] + first[2:])] + rows[1:]


def table_position(rows):
    last = cells(rows[-1])
    return rows[:-1] + [joined([later(last[0])] + last[1:])]


def changed_readme(readme, name, change):
    """README with the routine's cell of arguments changed; the routine
    alone is touched."""
    row = re.compile(rf"^(\| `{name}` \| )([^|]*?)( \|.*)$", re.M)
    assert row.search(readme), f"README.md has no row of {name}"
    return row.sub(lambda m: m.group(1) + change(m.group(2)) + m.group(3), readme, count=1), {name}


def changed_routines_md(text, name, change):
    """routines.md with the rows of the table in the routine's section
    changed; touched are the routines of that section."""
    for heading, names, _ in documents_check.routines_md_arguments(text):
        if name in names:
            break
    else:
        raise AssertionError(f"docs/routines.md has no section of {name}")
    start = text.index(f"\n### {heading}\n")
    header = text.index("| Position | Kind | Use |", start)
    first = text.index("\n", text.index("\n", header) + 1) + 1  # after the rule
    end = first
    while text.startswith("|", end):
        end = text.index("\n", end) + 1
    rows = text[first:end].splitlines()
    return text[:first] + "\n".join(change(rows)) + "\n" + text[end:], set(names)


class ChangedRows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, str(SOURCE / "cmake"))
        import for_windows
        cls.for_windows = for_windows
        cls.rows = documents_check.row_arguments(ARGUMENTS)
        cls.readme = (SOURCE / "README.md").read_text(encoding="utf-8")
        cls.routines_md = (SOURCE / "docs/routines.md").read_text(encoding="utf-8")

    def problems(self, readme, routines_md):
        found = []
        documents_check.check_arguments(found, readme, routines_md, self.rows, self.for_windows)
        return found

    def test_the_documents_as_they_stand_pass(self):
        self.assertTrue(self.rows, "no row printed")
        self.assertEqual(self.problems(self.readme, self.routines_md), [])

    def expect_named(self, problems, file, touched):
        named = {n for line in problems for n in re.findall(r"\bRM\w+", line.split(": ")[1])}
        self.assertTrue(problems, "no problem found")
        self.assertEqual(named, touched, problems)
        for line in problems:
            self.assertTrue(line.startswith(file + ", "), line)

    def expect_each_change_named(self, file, original, changed, changes, problems_of):
        """Each routine's place in FILE, ORIGINAL as it stands, changed by
        each of CHANGES in turn through CHANGED; PROBLEMS_OF the check's
        findings with the changed text in its place."""
        for name in self.rows:
            for change in changes:
                with self.subTest(routine=name, change=change.__name__):
                    text, touched = changed(original, name, change)
                    self.assertNotEqual(text, original)
                    self.expect_named(problems_of(text), file, touched)

    def test_a_row_changed_in_the_readme_alone_names_the_routine_and_the_file(self):
        self.expect_each_change_named("README.md", self.readme, changed_readme,
                                      (readme_use, readme_kind, readme_position),
                                      lambda readme: self.problems(readme, self.routines_md))

    def test_a_row_changed_in_routines_md_alone_names_the_routine_and_the_file(self):
        self.expect_each_change_named("docs/routines.md", self.routines_md, changed_routines_md,
                                      (table_use, table_kind, table_position),
                                      lambda routines_md: self.problems(self.readme, routines_md))

if __name__ == "__main__":
    ARGUMENTS, SOURCE = sys.argv[1], Path(sys.argv[2])
    del sys.argv[1:3]
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The documents name the routines of the library's own table, each where a
reader looks for it, and no other, and the DLL's imports as they are.

  documents_check.py HOSTCALL SOURCE_DIR

HOSTCALL is the command, split as a shell would; its --list prints the rows
of RM_EntryPoints of the library it loads.  Checked against those rows:

- README.md: its routine table, a row for each routine;
- docs/routines.md: a section for each routine, a link to that section in
  its contents list, and in the flags table no name that is no routine;
- the archive's README, as cmake/for_windows.py writes it from
  docs/archive-README.md: its routine table;
- CHANGELOG.md: each routine named, as the version that added it says.

And the DLLs that docs/archive-README.md says the DLL "uses only" against
the rows of rutinas.dll in the table of imports of docs/developers.md, the
one list that pe_check.py holds the DLL to.

Each omission and each name that is no routine or no import is a line
naming it and the file."""
import re
import shlex
import subprocess
import sys
from pathlib import Path

NAME = re.compile(r"`(RM\w+)`")
NAME_IN_TICKS = re.compile(r"`([\w.]+)`")


def table_rows(hostcall):
    run = subprocess.run([*hostcall, "--list"], capture_output=True, text=True, check=True)
    return re.findall(r"^  \[\d+\] (\S+)$", run.stdout, re.MULTILINE)


def anchor(heading):
    """The anchor a Markdown renderer gives a heading, as the documents'
    own links write it."""
    text = heading.replace("`", "").strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def sections(text, level):
    """(heading, body) for each heading of that level."""
    parts = re.split(rf"^{'#' * level} (.*)$", text, flags=re.MULTILINE)
    return list(zip(parts[1::2], parts[2::2]))


IMPORT_ROW = re.compile(r"^\| `rutinas\.dll` \| `([\w.]+)` \|", re.M)


def check_imports(problems, developers, archive_readme):
    """The archive README's "uses only" names the DLLs of rutinas.dll's rows in
    the table of imports of docs/developers.md, which pe_check.py holds the
    DLL to."""
    imports = {dll.lower() for dll in IMPORT_ROW.findall(developers)}
    if not imports:
        problems.append("docs/developers.md: its table of imports has no row of rutinas.dll")
        return
    where = "docs/archive-README.md"
    said = re.search(r"uses\s+only\s+((?:`[\w.]+`(?:,?\s+and\s+|,\s+)?)+)", archive_readme)
    named = {n.lower() for n in NAME_IN_TICKS.findall(said.group(1))} if said else set()
    if not said:
        problems.append(f"{where}: no sentence says which DLLs it \"uses only\"")
    elif named != imports:
        sentence = re.sub(r"\s+", " ", said.group(0)).rstrip(", ")
        problems.append(f"{where}: \"{sentence}\" names {', '.join(sorted(named))}; "
                        f"the DLL imports from {', '.join(sorted(imports))}")


def compare(problems, where, names, routines):
    """names: those a place of a document gives, in order."""
    for name in sorted(set(routines) - set(names)):
        problems.append(f"{where}: {name} is missing (it is a routine of the library's table)")
    for name in sorted(set(names) - set(routines)):
        problems.append(f"{where}: {name} is no routine of the library's table")
    for name in sorted({n for n in names if names.count(n) > 1}):
        problems.append(f"{where}: {name} is given more than once")


def readme_table_names(text, for_windows):
    """The first column of a README's routine table, a name in backticks
    each."""
    names = []
    for row in for_windows.routine_table(text)[2:]:
        first = row.split("|")[1].strip()
        found = NAME.fullmatch(first)
        names.append(found.group(1) if found else first)
    return names


def check_routines_md(problems, where, text, routines):
    # Its sections: the headings of the third level that name routines, one
    # or more (a section may hold several of one kind).
    section_of = {}
    for _, body in sections(text, 2):
        for heading, _ in sections(body, 3):
            for name in re.findall(r"\bRM\w+", heading):
                section_of.setdefault(name, []).append(anchor(heading))
    compare(problems, f"{where}, its sections (### headings)", [n for n, a in section_of.items() for _ in a],
            routines)

    contents = dict(sections(text, 2)).get("Contents", "")
    linked = []
    for label, target in re.findall(r"\[([^\]]*)\]\(#([^)]*)\)", contents):
        for name in NAME.findall(label):
            linked.append(name)
            if name in section_of and target not in section_of[name]:
                problems.append(f"{where}, its contents list: {name} links to #{target}, not to its section "
                                f"#{section_of[name][0]}")
    compare(problems, f"{where}, its contents list", linked, routines)

    flags = dict(sections(text, 3)).get("The flags", "")
    table = [l for l in flags.splitlines() if l.startswith("|")]
    named = {n for l in table for n in re.findall(r"\bRM\w+", l)}
    for name in sorted(named - set(routines)):
        problems.append(f"{where}, its flags table: {name} is no routine of the library's table")


def main(hostcall, source):
    sys.path.insert(0, str(source / "cmake"))
    import for_windows

    routines = table_rows(hostcall)
    if not routines:
        print("hostcall --list printed no row")
        return 1
    read = lambda p: (source / p).read_text(encoding="utf-8")
    problems = []

    readme = read("README.md")
    compare(problems, "README.md, its routine table", readme_table_names(readme, for_windows),
            routines)
    archive = for_windows.for_windows(read("docs/archive-README.md"), readme)
    compare(problems, "docs/archive-README.md, the routine table it takes from README.md",
            readme_table_names(archive, for_windows), routines)
    check_routines_md(problems, "docs/routines.md", read("docs/routines.md"), routines)

    changelog = set(NAME.findall(read("CHANGELOG.md")))
    for name in routines:
        if name not in changelog:
            problems.append(f"CHANGELOG.md: {name} is never named (the version that adds a routine says so)")

    check_imports(problems, read("docs/developers.md"), read("docs/archive-README.md"))

    for line in problems:
        print(line)
    print(f"{len(routines)} routines in the library's table; "
          f"{len(problems)} problem{'' if len(problems) == 1 else 's'} in the documents")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(shlex.split(sys.argv[1]), Path(sys.argv[2])))

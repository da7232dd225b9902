#!/usr/bin/env python3
"""The documents name the routines of the library's own table, each where a
reader looks for it, and no other, and the DLL's imports as they are.

  documents_check.py HOSTCALL ARGUMENTS SOURCE_DIR

HOSTCALL is the command, split as a shell would; its --list prints the rows
of RM_EntryPoints of the library it loads.  Checked against those rows:

- README.md: its routine table, a row for each routine;
- docs/routines.md: a section for each routine, a link to that section in
  its contents list, and in the flags table no name that is no routine;
- the archive's README, as cmake/for_windows.py writes it from
  docs/archive-README.md: its routine table;
- CHANGELOG.md: each routine named, as the version that added it says.

ARGUMENTS is the program that prints the arguments of the rows of
tests/filas.h (tests/artifacts/argumentos.cpp): each routine's arguments in
the README's routine table and in the table of its section of
docs/routines.md are held to them, position, kind, read or written.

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


def cells(row):
    """The cells of a row of a Markdown table, stripped."""
    return [c.strip() for c in row.strip().strip("|").split("|")]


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


USES = "read and written|read|written"
# The words of the README's routine table for an argument's kind.
KINDS = {"date": False, "dates": False, "integer": False, "text": True, "path": True}  # whether a text


def use(words):
    """(read, written) of a document's "read", "written" or "read and
    written"."""
    return words != "written", words != "read"


def row_arguments(arguments):
    """{routine: {position: (text, read, written)}} as the rows of
    tests/filas.h give them."""
    run = subprocess.run([arguments], capture_output=True, text=True, check=True)
    rows = {}
    for line in run.stdout.splitlines():
        name, position, kind, *uses = line.split()
        rows.setdefault(name, {})[int(position)] = (kind == "text", "read" in uses, "written" in uses)
    return rows


def described(argument):
    text, read, written = argument
    return ("a text" if text else "an integer") + ", " + " and ".join(
        w for w, holds in (("read", read), ("written", written)) if holds)


def readme_arguments(cell):
    """{position: (text, read, written)} from a cell of the README's routine
    table, "0, 1: dates (read); 2: integer (read and written)"; or, for a part
    not in that form, that part."""
    arguments = {}
    for part in cell.split(";"):
        found = re.fullmatch(rf"\s*(-?\d+(?:, -?\d+)*): (\w+)[^()]*\(({USES})\)\s*", part)
        if not found or found.group(2) not in KINDS:
            return part.strip()
        for position in found.group(1).split(", "):
            arguments[int(position)] = (KINDS[found.group(2)], *use(found.group(3)))
    return arguments


def routines_md_arguments(text):
    """(heading, names, {position: (text, read, written)}) for each section of
    docs/routines.md that names routines, from the first table whose heading
    row is Position, Kind, Use; its arguments are a row not in that form
    (its text), or None where there is no such table."""
    found = []
    for _, body in sections(text, 2):
        for heading, section in sections(body, 3):
            names = re.findall(r"\bRM\w+", heading)
            if not names:
                continue
            lines = section.splitlines()
            start = next((i for i, l in enumerate(lines) if re.fullmatch(r"\| Position \| Kind \| Use \|", l)), None)
            arguments = None if start is None else {}
            for line in lines[start + 2:] if start is not None else []:
                if not line.startswith("|"):
                    break
                row = re.fullmatch(rf"(-?\d+) \| (integer|text) \| ({USES})\b.*", " | ".join(cells(line)))
                if not row:
                    arguments = line
                    break
                arguments[int(row.group(1))] = (row.group(2) == "text", *use(row.group(3)))
            found.append((heading, names, arguments))
    return found


def compare_arguments(problems, where, name, said, rows):
    """said: a routine's arguments as a document gives them, against its row."""
    row = rows[name]
    for position in sorted(set(row) | set(said)):
        if position not in said:
            problems.append(f"{where}: {name}: position {position} is not given; its row in tests/filas.h has "
                            f"{described(row[position])}")
        elif position not in row:
            problems.append(f"{where}: {name}: position {position} is {described(said[position])} there; its "
                            f"row in tests/filas.h has no such argument")
        elif said[position] != row[position]:
            problems.append(f"{where}: {name}: position {position} is {described(said[position])} there; its "
                            f"row in tests/filas.h has {described(row[position])}")


def check_arguments(problems, readme, routines_md, rows, for_windows):
    """The arguments of each routine in README.md's routine table and in
    docs/routines.md, against the rows of tests/filas.h."""
    where = "README.md, its routine table"
    for line in for_windows.routine_table(readme)[2:]:
        row = cells(line)
        name = NAME.fullmatch(row[0])
        if not name or name.group(1) not in rows:
            continue  # compare() names it
        said = readme_arguments(row[1])
        if isinstance(said, str):
            problems.append(f"{where}: {name.group(1)}: '{said}' is not in the form "
                            f"'POSITION: KIND ({USES.replace('|', ' or ')})', KIND one of {', '.join(KINDS)}")
        else:
            compare_arguments(problems, where, name.group(1), said, rows)
    for heading, names, said in routines_md_arguments(routines_md):
        where = "docs/routines.md, the table of its section"
        for name in (n for n in names if n in rows):
            if said is None:
                problems.append(f"{where}: {name}: no table of Position, Kind and Use")
            elif isinstance(said, str):
                problems.append(f"{where}: {name}: the row '{said}' is not in the form "
                                f"'| POSITION | integer or text | {USES.replace('|', ' or ')}...|'")
            else:
                compare_arguments(problems, where, name, said, rows)


def main(hostcall, arguments, source):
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
    check_arguments(problems, readme, read("docs/routines.md"), row_arguments(arguments), for_windows)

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
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(shlex.split(sys.argv[1]), sys.argv[2], Path(sys.argv[3])))

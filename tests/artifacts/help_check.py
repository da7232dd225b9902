#!/usr/bin/env python3
"""hostcall's help, word for word, in each face of one build: alone, and
under ./run (RUTINAS_RUN), whose help is ./run's.

  help_check.py BUILD "HOSTCALL"

BUILD is linux, linux-i386, win32 or win64; HOSTCALL is the command, split
at blanks (an emulator may come before it).  The words are compared, not
the lines, so that the help may be wrapped anew; a word wrong, missing or
left over fails the face and is shown with the words around it.  The
options are host/options.h's rows, each with its value and its help."""
import os
import re
import subprocess
import sys

OPTIONS_H = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "options.h")
OPTION_ROW = re.compile(r'^OPTION\("([^"]*)", "([^"]*)", "[^"]*", (.*)\)$', re.M)
DEFAULT_LIBRARY = {
    False: "librutinas.so beside hostcall (installed, the one in the library directory)",
    True: "rutinas.dll beside hostcall.exe",
}


def options():
    """(name, value, help) of each row of options.h, its help's pieces joined."""
    with open(OPTIONS_H, encoding="utf-8") as f:
        rows = OPTION_ROW.findall(f.read())
    if not rows:
        sys.exit(f"help_check: no OPTION row in {OPTIONS_H}")
    return [(name, value, help_words) for name, value, help_words in rows]


def expected(windows, x86_32, run):
    """The help of a face, as the README and the rules of each build say it."""
    library = DEFAULT_LIBRARY[windows]
    rows = [("-h, --help", "print this help")]
    usage = "usage: " + ("./run" if run else "hostcall")
    for name, value, help_words in options():
        if name == "--win32" and not run:
            continue  # ./run's own
        written = f"{name} {value}" if value else name
        usage += f" [{written}]"
        # The help is C string pieces, with the default library's macro among them.
        text = "".join(quoted or library for quoted, _ in
                       re.findall(r'"([^"]*)"|(RUTINAS_DEFAULT_LIBRARY)', help_words))
        rows.append((written, text))
    usage += " ROUTINE ARG..."
    parts = [
        (True, "Calls ROUTINE of the library through the reference host and shows what the host then holds."),
        (True, usage),
        (True, "Options:"),
        (True, " ".join(f"{left} {right}" for left, right in rows)),
        (run and not windows, "With --win32 the library and the texts are hostcall.exe's, in the emulated PC:"
                              " ./run --win32 --help tells how."),
        (run and windows, "Under --win32 hostcall.exe runs in the emulated PC, in the folder ./run was started"
                          " in, and --library PATH names a DLL there, as Windows names it: that folder, and what"
                          " is under it, is on its drive Z: under its own path"
                          r" (Z:\home\ana\rutinas\build\win32\rutinas.dll, started in /home/ana/rutinas);"
                          " nothing else of this machine is."),
        (True, "Each ARG is lent at the next position, from 0:"
               " int:N the integer N, 32 bits"
               " text:STRING the text STRING (text: alone is the empty text)"
               " N a bare integer is lent as an integer; it must fit 32 bits"
               " STRING any other bare argument is lent as a text"
               " A text has the room --room gives it, or else 256 bytes, or its length and its zero byte when"
               " longer."),
        (True, "After the call come the result code and every argument as the host holds it, texts in quotes,"
               r' escaped as in C: \", \\, \n, \t, \r, other control bytes and bytes that are no UTF-8 in octal.'
               " RMDLLdia_sem's text is code page 850: it is lent converted to that code page and shown"
               " converted back to UTF-8."),
        (not windows, "Every other text, the directory routines' paths and names among them, is lent and shown"
                      " as the bytes it is."),
        (windows, "Every other text, the directory routines' paths and names among them, is lent in the ANSI"
                  " code page, as the C runtime reads it, and shown in UTF-8. A text with a character that its"
                  " code page lacks is refused."),
        (True, "When the result is 1, a line on stderr says which step refused and why."),
        (not run, "Exit status:"),
        (run, "Exit status, the same with --win32 or without:"),
        (True, "the result code, 0 or 1; 2 for a usage error; 3 when the routine wrote beyond the room of a"
               " text, which a line on stderr reports for each text it overran; 4 when the library does not"
               " load"),
        # The clauses that follow end with the punctuation the next one needs.
        (run, ", under --win32 when the emulated PC itself fails, or when the build fails"),
        (True, ", with a line that says why"),
        (run or x86_32, "; 5 when the routine came back with the stack pointer moved (it is not cdecl), with a"
                        " line that names it"),
        (run, ", which only 32-bit x86 checks: under --win32, and in the linux-i386 build's hostcall"),
        (run or not windows, "; 128 + N when a signal N stopped it (130 for Ctrl-C)"),
        (True, "."),
    ]
    # A clause that begins with punctuation sticks to the word before it.
    text = ""
    for shown, words in parts:
        if shown:
            text += words if words[0] in ",;." else " " + words
    return text.split()


def first_difference(want, got):
    """Where the two lists of words part, with the words around it."""
    at = next((i for i, (w, g) in enumerate(zip(want, got)) if w != g), min(len(want), len(got)))
    return (f"at word {at + 1}:\n  wanted ...{' '.join(want[max(at - 6, 0):at + 8])}...\n"
            f"  got    ...{' '.join(got[max(at - 6, 0):at + 8])}...")


def main():
    build, command = sys.argv[1], sys.argv[2].split()
    builds = {"linux": (False, False), "linux-i386": (False, True), "win32": (True, True), "win64": (True, False)}
    if build not in builds:
        sys.exit(f"help_check: BUILD is one of {', '.join(builds)}, not {build!r}")
    windows, x86_32 = builds[build]
    # ./run runs no 64-bit hostcall.exe: that one has no face under it.
    faces = [False] if build == "win64" else [False, True]
    failures = 0
    for run in faces:
        name = f"{build}{' under ./run' if run else ''}"
        env = dict(os.environ)
        env.pop("RUTINAS_RUN", None)
        if run:
            env["RUTINAS_RUN"] = "./run"
        done = subprocess.run(command + ["--help"], capture_output=True, env=env, check=False)
        got = done.stdout.decode("utf-8", "replace").split()
        want = expected(windows, x86_32, run)
        if done.returncode != 0 or done.stderr:
            print(f"FAIL {name}: status {done.returncode} (wanted 0), stderr {done.stderr!r}")
            failures += 1
        elif got != want:
            print(f"FAIL {name}: {first_difference(want, got)}")
            failures += 1
        else:
            print(f"ok {name}: {len(want)} words")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

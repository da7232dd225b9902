"""wine32vm/machine's command line: its commands, their options, help and
statuses.  policy.py says what a run tries when the machine fails."""

import os
import shutil
import sys

import names
import processes
from words import BOOTING, FAILED, MAKING, RESUMING, SAVING, Failed, explain, missing, say

# The machine's own modules, which `check' does without: ./run --win32 asks
# it at every call.
cache = image = policy = run = None


def _machine():
    global cache, image, policy, run
    import cache
    import image
    import policy
    import run

USAGE = "usage: machine prepare [--again] | image | check [DIR] | run [OPTION]... SCRIPT [ARG...]"

HELP = """\
usage: wine32vm/machine prepare [--again] | image | check [DIR] | run [OPTION]... SCRIPT [ARG...]

The emulated PC in which 32-bit Windows programs run under 32-bit Wine: a
Debian bookworm guest under qemu-system-x86_64, with no network, made from
Debian's packages only.

Commands:
  prepare   makes the guest's disk image and its saved machine if there
            is none for this recipe yet, or again if the one there is
            damaged (as root, once: {making}), and the saved machine
            alone if only it is missing or does not match ({saving});
            later runs reuse both.  With --again, makes the image again
            even when it looks whole.  Exits 1 when either could not be
            made
  image     prints the folder of this recipe's image and exits 0 when the
            image is whole, as the mark written last when it was made says
            (its kernel's and initial ramdisk's digests, its disk's size,
            modification time and the digest of its content, which takes
            seconds to read); says what is wrong with it, or that there is
            none, and exits 1
  check [DIR]
            says whether DIR (the current directory by default) can be a
            run's folder: prints the name Windows gives it (Z:\\ and its path)
            and exits 0, or says why Windows cannot name it and exits 2
  run       runs a bash script in a copy of the saved machine, in one of
            this machine's folders, in {resuming}; `wine32vm/machine run
            --help' tells more
  --help    prints this text

This machine's folders are the guest's Z: drive: Z:\\tmp is this machine's
/tmp, while the guest keeps its own /tmp, /root and Wine prefix: a path
outside the run's folders is the guest's, and nothing written there
appears on this machine.

The cache, $XDG_CACHE_HOME/rutinas/wine32vm/ (~/.cache by default), holds
one folder per recipe (wine32vm/recipe.sh and guest-init): the image, and
in its saved/ the saved machine; removing the folder removes both.  A run
checks the marks of both, and makes again what is damaged;
docs/developers.md says what they hold and how large they are.  A part
that fails (qemu, a tool, the cache, a full disk) is named in one line,
with what to do.  Ctrl-C, SIGTERM or SIGHUP
stops any command at once, the machine and all it started with it; the
status is then 128 plus the signal's number, and nothing half made is used:
what a stopped making of the image leaves, the next one removes first.
"""

RUN_HELP = """\
usage: wine32vm/machine run [OPTION]... SCRIPT [ARG...]

Runs SCRIPT with bash and the ARGs in a copy of the saved machine (the
image booted once with Wine's services started, then saved), which the run
resumes in {resuming}.  Its disk and memory are the saved ones,
unchanged: what the run writes to them is kept for this run alone and
dropped, so runs at once never meet; each is given this machine's time and
random state of its own.  The image, or the saved machine, is made first if
there is none (see `wine32vm/machine prepare'), or again if it is damaged.
A run with more than {slots} folders (its --cwd and --share folders, but those
inside another) boots the image instead, in {booting}.
The script's output, error output and exit status are this command's.

In the guest this machine's folders are under /host, and Wine's drive Z:
is /host: a script that starts in /tmp here starts in /host/tmp there,
which Windows programs name Z:\\tmp.  The Windows programs
to run go in with --in: `wine /tmp/in/PROGRAM.exe' runs one, from drive D:,
in a 32-bit prefix prepared with the image.

Options (each but --help takes the next argument as its value):
  --cwd DIR        the folder the script starts in (default: the current
                   directory); refused, before the machine starts, when
                   Windows cannot name it (see `wine32vm/machine check')
  --share DIR      one more of this machine's folders for the guest to see;
                   may be given again
  --in FILE        copies FILE into the guest's own /tmp/in/ before the
                   script starts; may be given again (Wine maps the
                   programs and DLLs it loads, which a shared folder cannot
                   serve)
  --limit SECONDS  ends the machine if the run has not ended within SECONDS
                   (default 900)
  --log FILE       keeps the guest's console log in FILE, in a folder that
                   exists; without it the log is kept only when the machine
                   fails, in $TMPDIR
  --failure-status N
                   the status when the machine itself fails (default {failed})
  --announce TEXT  says TEXT on stderr once the machine is ready to start:
                   after the image or the saved machine is made, if need be
  --help           prints this text

Exit status: the script's; 2 for a usage error or a folder that Windows
cannot name, found before the machine starts; {failed} (or --failure-status)
when the machine itself failed: no image or saved machine could be had, a
part it needs failed (qemu, a tool, the cache, a full disk: a line names
it, with what to do), the run did not end within the limit, or the machine
stopped before the script ended (a line then names its console log, and
the image, with its remedy, when the image is found damaged); 128 plus the
signal's number when Ctrl-C, SIGTERM or SIGHUP stopped the run, which
stops the machine at once.  Nothing else of a run remains in $TMPDIR.
"""


def folder(path):
    """PATH as `cd PATH && pwd' names it (the logical path), or None when it
    is no folder."""
    here = os.environ.get("PWD", "")
    try:
        if not here.startswith("/") or not os.path.samefile(here, "."):
            here = os.getcwd()
    except OSError:
        here = os.getcwd()
    named = os.path.normpath(os.path.join(here, path))
    return named if os.path.isdir(path) else None


def _help():
    sys.stdout.write(HELP.format(making=MAKING, saving=SAVING, resuming=RESUMING))
    return 0


def check(args):
    if len(args) > 1:
        say("usage: machine check [DIR]")
        return 2
    if args and args[0] == "--help":
        return _help()
    place = folder(args[0]) if args else folder(".")
    if place is None:
        say(f"check: no folder {args[0]}")
        return 2
    name = names.windows_name(os.fsencode(place))
    if isinstance(name, names.Refusal):
        say(name)
        return 2
    print(name)
    return 0


# What every run needs on the PATH: (tool, Debian package).
TOOLS = (("qemu-system-x86_64", "qemu-system-x86"),)


def failing(status, body, *args, tools=TOOLS):
    """BODY(*ARGS)'s status, or STATUS when a part failed (one of TOOLS
    missing among them): said in one line."""
    try:
        for tool, package in tools:
            if not shutil.which(tool):
                raise Failed(missing(tool, package))
        return body(*args)
    except Failed as failed:
        if str(failed):
            say(failed)
        return status
    except OSError as error:
        say(explain(error, "running the emulated machine"))
        return status


def prepare(args):
    if args and args[0] == "--help":
        return _help()
    if args and args[0] != "--again":
        say(f"prepare: unknown option '{args[0]}' (see machine --help)")
        return 2

    def make():
        policy.provide(cache.CacheLock(), policy.Attempts(), again=bool(args), for_run=False)
        return 0
    return failing(1, make)


def image_command(args):
    if args and args[0] == "--help":
        return _help()
    if not os.path.isdir(image.FOLDER):
        say(f"no image yet in {cache.CACHE} for this recipe ({image.KEY})")
        return 1
    if image.verdict(content=True):
        return 1
    print(image.FOLDER)
    return 0


class Usage(Exception):
    pass


def options(args):
    """The run's options, as a dict, and the script with its ARGs."""
    chosen = {"limit": 900, "cwd": folder("."), "shares": [], "inputs": [], "log": "", "failure": FAILED,
              "announce": None}
    while args and args[0].startswith("-"):
        option = args[0]
        if option == "--help":
            return None, []
        if option not in ("--limit", "--cwd", "--share", "--in", "--log", "--failure-status", "--announce"):
            raise Usage(f"run: unknown option '{option}' (see machine run --help)")
        if len(args) < 2:
            raise Usage(f"run: {option} needs a value (see machine run --help)")
        value = args[1]
        args = args[2:]
        if option == "--limit":
            if not (value.isascii() and value.isdigit() and int(value) > 0):
                raise Usage(f"run: --limit takes a whole number of seconds, more than 0, not '{value}'")
            chosen["limit"] = int(value)
        elif option == "--failure-status":
            if not (value.isascii() and value.isdigit() and int(value) <= 255):
                raise Usage(f"run: --failure-status takes a status from 0 to 255, not '{value}'")
            chosen["failure"] = int(value)
        elif option in ("--cwd", "--share"):
            place = folder(value)
            if place is None:
                raise Usage(f"run: {option}: no folder {value}")
            if option == "--cwd":
                chosen["cwd"] = place
            else:
                chosen["shares"].append(place)
        elif option == "--in":
            if not os.path.isfile(value):
                raise Usage(f"run: --in: no file {value}")
            chosen["inputs"].append(value)
        elif option == "--log":
            where = os.path.dirname(value) or "."
            if not os.path.isdir(where):
                raise Usage(f"run: --log: no folder {os.path.dirname(value)} to keep {value} in")
            if os.path.isdir(value):
                raise Usage(f"run: --log: {value} is a folder; the log is a file")
            chosen["log"] = os.path.abspath(value)
        else:
            chosen["announce"] = value
    if not args:
        raise Usage("usage: machine run [OPTION]... SCRIPT [ARG...] (see machine run --help)")
    if not os.path.isfile(args[0]):
        raise Usage(f"run: no script {args[0]}")
    return chosen, args


def outer(folders):
    """The folders that are not inside another of them: those are reached
    through it; one given twice, once."""
    kept = []
    for f in folders:
        inside = any(f != o and (o == "/" or f.startswith(o + "/")) for o in folders)
        if not inside and f not in kept:
            kept.append(f)
    return kept


def run_command(args):
    try:
        chosen, script = options(args)
    except Usage as usage:
        say(usage)
        return 2
    if chosen is None:
        sys.stdout.write(RUN_HELP.format(slots=run.SLOTS, booting=BOOTING, failed=FAILED, resuming=RESUMING))
        return 0
    import marks
    marks.moment("run")
    name = names.windows_name(os.fsencode(chosen["cwd"]))
    if isinstance(name, names.Refusal):
        say(name)
        return 2
    shares = outer([chosen["cwd"], *chosen["shares"]])
    cwd = "/host" + chosen["cwd"].rstrip("/")
    job = (script[0], script[1:], cwd, shares, chosen["inputs"])
    outcome = failing(None, policy.attempt, job, chosen, len(shares) > run.SLOTS)
    if outcome is None:
        return chosen["failure"]
    if outcome.status is not None:
        sys.stdout.buffer.write(outcome.stdout)
        sys.stdout.flush()
        sys.stderr.buffer.write(outcome.stderr)
        sys.stderr.flush()
        return outcome.status
    say(f"{outcome.words}; its console log is {outcome.console}")
    return chosen["failure"]


def main(argv):
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    if command in ("prepare", "image", "run"):
        _machine()
    if command == "prepare":
        return prepare(args)
    if command == "check":
        return check(args)
    if command == "image":
        return failing(1, image_command, args, tools=())
    if command == "run":
        return run_command(args)
    if command in ("--help", "-h", "help"):
        return _help()
    if not command:
        say(f"{USAGE} (see machine --help)")
        return 2
    say(f"unknown command '{command}' (see machine --help)")
    return 2


def start(argv):
    """The command line's command, run; its status, or the signal that
    stopped it, as its caller expects."""
    processes.catch_signals()
    try:
        status = main(argv)
    except processes.Stopped as stopped:
        processes.end_by(stopped.signum)
    sys.exit(status)

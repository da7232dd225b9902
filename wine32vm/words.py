"""What the emulated machine says on stderr, and how it fails: every
failure of a part (qemu, a tool, the cache, a disk) is said in one line that
names it, and what to do where something can be done, and then the command
ends with its own status, never with a traceback.

The times the messages promise stand here, and nowhere else in the
program: docs/developers.md gives the phases as measured, and where."""

import errno
import os
import sys

# The status of a run in which the machine itself failed, rather than the
# script: a script's own statuses are passed on, and 125 is seldom one.
FAILED = 125

# What each kind of wait costs here, as the messages say it.
MAKING = "a few minutes"      # the image, and its saved machine, from nothing
SAVING = "under a minute"     # the saved machine alone
BOOTING = "about a minute"    # a run that boots the image
RESUMING = "a few seconds"    # a run that resumes the saved machine

INSTALL = "`./check --install-only' installs it (as root)"


def say(*words):
    print("wine32vm:", *words, file=sys.stderr, flush=True)


class Failed(Exception):
    """The machine could not be had or did not run the job; what went wrong
    has been said, or is the exception's text, to be said once."""


def missing(tool, package):
    """The line for a tool that is not on the PATH."""
    return f"{tool} is not on the PATH ({package}); {INSTALL}"


def place(path):
    """The folder a failing file lies in, as the user knows it: the cache,
    $TMPDIR or the file's own folder."""
    from cache import CACHE
    import tempfile
    path = os.path.abspath(path or ".")
    for folder in (CACHE, tempfile.gettempdir()):
        if path == folder or path.startswith(folder.rstrip("/") + "/"):
            return folder
    return os.path.dirname(path)


def explain(error, doing):
    """The one line for an OSError met while DOING (a few words)."""
    # A copy names its source first and the file it writes second.
    written = error.filename2 or error.filename
    where = place(written) if written else None
    if error.errno == errno.ENOSPC:
        return f"no room left in {where} while {doing}: free some space there, or name another folder " \
               "($XDG_CACHE_HOME for the cache, $TMPDIR for a run's files)"
    if error.errno == errno.EROFS:
        return f"{where} is on a read-only file system, and {doing} writes there: make it writable, or name " \
               "another folder ($XDG_CACHE_HOME for the cache, $TMPDIR for a run's files)"
    if error.errno in (errno.EACCES, errno.EPERM):
        return f"{doing}: {error.strerror}: {error.filename}: the folder {where} must be writable by this user"
    named = f": {error.filename}" if error.filename else ""
    return f"{doing} failed: {error.strerror}{named}"


class doing:
    """A block in which an OSError is the part's failure: Failed, with the
    line that names it (`with doing("copying the files put in"): ...')."""

    def __init__(self, what):
        self.what = what

    def __enter__(self):
        return self

    def __exit__(self, kind, error, _tb):
        if kind is not None and issubclass(kind, OSError):
            raise Failed(explain(error, self.what)) from None
        return False

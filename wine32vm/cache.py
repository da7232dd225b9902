"""The cache, $XDG_CACHE_HOME/rutinas/wine32vm/: its lock, who makes what
in it, the room a thing needs there, and the removal of what was left half
made; and the run folders in $TMPDIR, which a killed run leaves for the
next one to remove."""

import contextlib
import fcntl
import os
import subprocess
import tempfile

from processes import held
from words import Failed, doing, say

CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "rutinas", "wine32vm")


class CacheLock:
    """The cache's lock: held alone by whoever makes the image or the saved
    machine, and shared by the runs while their qemu opens the saved files,
    so that none is replaced meanwhile.  Who makes something says so in
    maker, for those who wait."""

    def __init__(self):
        self.fd = None

    def take(self, alone):
        if self.fd is None:
            with doing("opening the cache's lock"):
                os.makedirs(CACHE, exist_ok=True)
                self.fd = os.open(os.path.join(CACHE, "lock"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        how = fcntl.LOCK_EX if alone else fcntl.LOCK_SH
        try:
            fcntl.flock(self.fd, how | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            pass
        who = maker()
        if who:
            say(f"waiting for run {who[0]} ({who[1]}), which is making {who[2]}")
        elif not alone:
            # Only a maker holds it alone.
            say("waiting for another run, which is making the image or the saved machine")
        fcntl.flock(self.fd, how)

    def drop(self):
        if self.fd is not None:
            fcntl.flock(self.fd, fcntl.LOCK_UN)


def maker():
    """(PID, COMMAND LINE, WHAT) of the live process that says in maker that
    it makes something; None when there is none."""
    try:
        with open(os.path.join(CACHE, "maker"), encoding="utf-8") as f:
            pid, _, what = f.read().strip().partition(" ")
        if int(pid) == os.getpid():
            return None
        with open(f"/proc/{int(pid)}/cmdline", "rb") as f:
            command = f.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
        return pid, command, what
    except (OSError, ValueError):
        return None


@contextlib.contextmanager
def making(what):
    """Says in maker that this process makes WHAT, while the block runs."""
    from marks import write
    path = os.path.join(CACHE, "maker")
    with doing(f"writing {path}"):
        write(path, f"{os.getpid()} {what}\n")
    try:
        yield
    finally:
        with held():
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)


def room(folder, need, what):
    """Raises Failed, with what to free, when FOLDER's file system has less
    than NEED MB free for WHAT."""
    with doing(f"reading the free space of {folder}"):
        st = os.statvfs(folder)
    have = st.f_bavail * st.f_frsize >> 20
    if have < need:
        raise Failed(f"{what} needs about {need} MB free in {folder}, which has {have} MB: "
                     f"free {need - have} MB in {folder}, or name another folder for the cache ($XDG_CACHE_HOME)")


def remove_tree(path, later=False):
    """Removes a folder this program made, unmounting first whatever was
    mounted under it and staying on its own file system.  LATER unmounts
    alone, and leaves the rest to the next one that makes the same (a
    guest's system takes seconds to remove, more than a Ctrl-C may wait)."""
    if not path or not os.path.lexists(path):
        return
    real = os.path.realpath(path)
    with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as f:
        points = [line.split()[4] for line in f]
    for point in sorted((p for p in points if p.startswith(real + "/")), key=len, reverse=True):
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
    if not later:
        subprocess.run(["rm", "-rf", "--one-file-system", "--", path])


RUN_PREFIX = "rutinas-machine-run-"


def clear_dead(folder, prefix):
    """Removes the folders PREFIX-PID-... in FOLDER whose process has died
    (killed, it removed nothing)."""
    with doing(f"listing {folder}"):
        names = os.listdir(folder)
    for name in names:
        pid = name[len(prefix):].partition("-")[0]
        if name.startswith(prefix) and pid.isdigit() and not _alive(int(pid)):
            remove_tree(os.path.join(folder, name))


def run_folder():
    """A new folder in $TMPDIR for a run, named for this process, after
    removing those of runs that died."""
    tmp = tempfile.gettempdir()
    clear_dead(tmp, RUN_PREFIX)
    with doing(f"making a run's folder in {tmp}"):
        return tempfile.mkdtemp(prefix=f"{RUN_PREFIX}{os.getpid()}-")


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True

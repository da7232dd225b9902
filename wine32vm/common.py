"""What every part of the emulated machine shares: its words on stderr, the
signals that stop it, the processes it starts, and the cache with its lock.

A signal (Ctrl-C, SIGTERM, SIGHUP) becomes one exception, Stopped, raised
wherever the program is; every part undoes what it made in `finally' blocks
and context managers, and the top turns it into the signal itself, so that
the caller sees 128 plus its number.  What must not be cut in two (starting
a child and keeping its handle, an undoing, a folder renamed into place)
runs with the signals held, and a signal that came meanwhile is raised when
it ends.  Every child runs in a process group of its own, out of reach of a
terminal's Ctrl-C, and is killed by the kernel when this program dies,
however it dies."""

import contextlib
import fcntl
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "rutinas", "wine32vm")
# The status of a run in which the machine itself failed, rather than the
# script: a script's own statuses are passed on, and 125 is seldom one.
FAILED = 125
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def say(*words):
    print("wine32vm:", *words, file=sys.stderr, flush=True)


class Stopped(BaseException):
    """A signal stopped the command."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Failed(Exception):
    """The machine could not be had or did not run the job; what went wrong
    has been said."""


def _stop(signum, _frame):
    # What is undone from here on is undone to its end.
    for s in SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    raise Stopped(signum)


def catch_signals():
    # A signal ignored from the start, as SIGINT in a background job, stays so.
    for s in SIGNALS:
        if signal.getsignal(s) is not signal.SIG_IGN:
            signal.signal(s, _stop)


@contextlib.contextmanager
def held():
    """Holds the signals back while the block runs."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def end_by(signum):
    """Ends this process by the signal itself, as its caller expects."""
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)


# Marks for whoever waits for a moment of a run (its tests): each moment's
# name, a line each, written to the file or FIFO RUTINAS_MACHINE_MARKS
# names, if any, and never waited for.
_marks = None


def mark(moment):
    global _marks
    path = os.environ.get("RUTINAS_MACHINE_MARKS")
    if not path:
        return
    try:
        if _marks is None:
            _marks = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
        os.write(_marks, moment.encode() + b"\n")
    except OSError:
        pass


PR_SET_PDEATHSIG = 1


def _own_group(parent):
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)

    def prepare():
        os.setpgid(0, 0)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        # The parent died before the line above: nobody would end this one.
        if os.getppid() != parent:
            os._exit(FAILED)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
    return prepare


@contextlib.contextmanager
def child(args, grace=0.0, **popen):
    """Runs ARGS as a child in a process group of its own that dies with
    this program, and ends the group when the block ends, if it still runs:
    with SIGTERM and GRACE seconds to clean up first, when GRACE is given,
    then with SIGKILL."""
    with held():
        process = subprocess.Popen(args, preexec_fn=_own_group(os.getpid()), **popen)
    try:
        yield process
    finally:
        with held():
            end(process, grace)


def end(process, grace=0.0):
    if process.poll() is not None:
        return
    try:
        if grace:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def run_child(args, grace=0.0, **popen):
    """Runs ARGS as child() does, to its end; gives its status."""
    with child(args, grace, **popen) as process:
        return process.wait()


def digest(path, block=1 << 20):
    """The SHA-256 of a file's content, read where it holds data: blocks
    that are holes or zeros count for nothing but their place, so that a
    sparse copy has the digest of its original and a 4 GB disk with 2 GB of
    data costs 2 GB of reading."""
    import hashlib
    zeros = bytes(block)
    sha = hashlib.sha256()
    with open(path, "rb", buffering=0) as f:
        size = os.fstat(f.fileno()).st_size
        sha.update(size.to_bytes(8, "little"))
        at = 0
        while at < size:
            try:
                data = os.lseek(f.fileno(), at, os.SEEK_DATA)
            except OSError:  # nothing but holes from here
                break
            end_of_data = os.lseek(f.fileno(), data, os.SEEK_HOLE)
            at = data // block * block
            os.lseek(f.fileno(), at, os.SEEK_SET)
            while at < end_of_data:
                data = f.read(block)
                if not data:
                    break
                if data != zeros[: len(data)]:
                    sha.update(at.to_bytes(8, "little"))
                    sha.update(data)
                at += len(data)
    return sha.hexdigest()


def stat_line(path):
    """A file's size and modification time, as a mark holds them."""
    st = os.stat(path)
    return f"{st.st_size} {st.st_mtime_ns}"


def read_mark(path):
    """A mark's lines as {(NAME, KIND): VALUE}; None when there is no mark."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    marks = {}
    for line in lines:
        name, _, rest = line.partition(" ")
        kind, _, value = rest.partition(" ")
        marks[(name, kind)] = value
    return marks


def write_file(path, text):
    """Writes PATH beside its place and renames it in, so that no reader
    meets half of it."""
    new = f"{path}.new.{os.getpid()}"
    with open(new, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(new, path)


def remove_tree(path):
    """Removes a folder this program made, unmounting first whatever was
    mounted under it and staying on its own file system."""
    if not path or not os.path.lexists(path):
        return
    real = os.path.realpath(path)
    with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as f:
        points = [line.split()[4] for line in f]
    for point in sorted((p for p in points if p.startswith(real + "/")), key=len, reverse=True):
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", "--one-file-system", "--", path])


class CacheLock:
    """The cache's lock: held alone by whoever makes the image or the saved
    machine, and shared by the runs while their qemu opens the saved files,
    so that none is replaced meanwhile.  Who makes something says so in
    maker, for those who wait."""

    def __init__(self):
        self.fd = None

    def take(self, alone):
        if self.fd is None:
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
    path = os.path.join(CACHE, "maker")
    write_file(path, f"{os.getpid()} {what}\n")
    try:
        yield
    finally:
        with held():
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)

"""The signals that stop the emulated machine, and the processes it starts.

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
import os
import signal
import subprocess
import sys

from words import FAILED

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """A signal stopped the command."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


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


def wait(process, seconds):
    """Waits up to SECONDS for PROCESS to end; its status, or None."""
    import select
    pidfd = os.pidfd_open(process.pid)
    try:
        select.select([pidfd], [], [], max(seconds, 0))
    finally:
        os.close(pidfd)
    return process.poll()

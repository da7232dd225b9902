"""A run: the job's folder, the qemu that runs it, and what comes back.

The job's folder, shared with the guest as "job" (guest-init says what it
holds), lies in a folder of the run's own in $TMPDIR with the console log,
qemu's own output and qemu's scratch files, all removed however the run
ends.  qemu is this program's: its control port and its monitor (QMP) are
socket pairs, and every wait is on them and on qemu's end at once
(selectors), with a deadline: no wait forks or sleeps."""

import contextlib
import json
import os
import selectors
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

import cache
import marks
import processes
from words import INSTALL, Failed, doing

MEMORY = 1024  # MB; a restore costs time in proportion, and Wine's runs here fit in far less
SLOTS = 4      # the saved machine's share slots: qemu resumes only onto the devices it saved
QEMU = "qemu-system-x86_64"
# qemu answers its monitor's first command within a second or two; one
# that has not within this has not started as it should.
ANSWERS_WITHIN = 60
APPEND = "root=/dev/vda rw console=ttyS0 init=/sbin/guest-init panic=-1 quiet"


def _comma(value):
    return value.replace(",", ",,")  # qemu's options are split at commas, and a doubled one is a comma


def hardware(kernel, disk, job, shares):
    """The options of every machine here, booted, saved or resumed: KERNEL
    the folder of its kernel and initial ramdisk, DISK its -drive, JOB the
    job's folder, SHARES this machine's folders, each a 9p share of its own."""
    options = ["-accel", "tcg", "-cpu", "max,smap=off", "-smp", "1", "-m", str(MEMORY), "-no-reboot",
               "-kernel", os.path.join(kernel, "vmlinuz"), "-initrd", os.path.join(kernel, "initrd.img"),
               "-append", APPEND, "-drive", disk,
               "-virtfs", f"local,path={_comma(job)},mount_tag=job,security_model=none,multidevs=remap"]
    for n, share in enumerate(shares):
        options += ["-virtfs", f"local,path={_comma(share)},mount_tag=share{n},security_model=none,multidevs=remap"]
    return options + ["-nic", "none", "-display", "none"]


def describe(status):
    """What qemu's exit status says of the machine."""
    if status == 0:  # a reboot too, with -no-reboot
        return "it shut down"
    if status == -7:
        return "qemu was ended by SIGBUS (signal 7): the file that holds its memory could not grow, as on a full disk"
    if status < 0:
        return f"qemu was ended by signal {-status}"
    return f"qemu exited with status {status}"


class QemuBroken(Failed):
    """qemu itself does not work: it ended, or said what it never says,
    before its monitor answered.  No saved machine or image is to blame."""


def qemu_fault(how):
    import shutil
    return QemuBroken(f"{QEMU} ({shutil.which(QEMU) or 'not on the PATH'}) {how}: it does not run as it "
                      f"should here; `{QEMU} --version' shows what is wrong, and {INSTALL}")


class Machine:
    """One qemu-system-x86_64, in a process group of its own that dies with
    this program, ended when the block ends.  FOLDER takes its output and
    scratch files; the guest's console goes to CONSOLE."""

    def __init__(self, folder, console):
        self.folder, self.console = folder, console
        self.said = []      # the lines the guest said on the control port
        self.events = []    # qemu's events on the monitor
        self._replies = []
        self._buffers = {}
        self.status = None  # qemu's exit status, once it has ended
        self.answered = False  # whether its monitor has answered a command
        self._ctl, ctl = socket.socketpair()
        self._qmp, qmp = socket.socketpair()
        self.ctl_fd, self._qmp_fd = ctl.fileno(), qmp.fileno()
        self._theirs = [ctl, qmp]
        self._stack = contextlib.ExitStack()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        with processes.held():
            self._stack.close()
            for s in [self._ctl, self._qmp, *self._theirs]:
                s.close()

    def start(self, options, cwd, fds=()):
        """Starts qemu with OPTIONS, the guest's control port on ctl_fd when
        the options name it, in CWD, handing it FDS as well."""
        with doing(f"writing qemu's output in {self.folder}"):
            output = open(os.path.join(self.folder, "qemu.out"), "wb")
        self._stack.callback(output.close)
        args = [QEMU, *options,
                "-chardev", f"socket,id=qmp,fd={self._qmp_fd}", "-mon", "chardev=qmp,mode=control",
                "-chardev", f"file,id=console,path={_comma(self.console)}", "-serial", "chardev:console"]
        # qemu's scratch files (a disk's snapshot=on) go with the run.
        scratch = os.path.join(self.folder, "tmp")
        with doing(f"making qemu's scratch folder in {self.folder}"):
            os.makedirs(scratch, exist_ok=True)
        try:
            self.process = self._stack.enter_context(processes.child(
                args, cwd=cwd, pass_fds=[self.ctl_fd, self._qmp_fd, *fds], env=dict(os.environ, TMPDIR=scratch),
                stdin=subprocess.DEVNULL, stdout=output, stderr=output))
        except OSError as error:
            raise qemu_fault(f"could not be started ({error.strerror})") from None
        for s in self._theirs:
            s.close()
        self._theirs = []
        marks.moment(f"qemu {self.process.pid}")
        self._pidfd = os.pidfd_open(self.process.pid)
        self._stack.callback(os.close, self._pidfd)
        self._selector = selectors.DefaultSelector()
        self._stack.callback(self._selector.close)
        for s in (self._ctl, self._qmp):
            s.setblocking(False)
            self._selector.register(s, selectors.EVENT_READ)
        self._selector.register(self._pidfd, selectors.EVENT_READ)

    def wait(self, ready, deadline):
        """Waits until READY() holds; False when qemu ended first, or the
        DEADLINE (of time.monotonic) came."""
        while not ready():
            if self.status is not None:
                return False
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            for key, _ in self._selector.select(left):
                if key.fileobj == self._pidfd:
                    # What it said before it ended is read first.
                    self._drain()
                    self.status = self.process.wait()
                    self._selector.unregister(self._pidfd)
                else:
                    self._read(key.fileobj)
        return True

    def _drain(self):
        for s in (self._ctl, self._qmp):
            while self._read(s):
                pass

    def _read(self, s):
        try:
            data = s.recv(65536)
        except BlockingIOError:
            return False
        except OSError:
            data = b""
        if not data:
            with contextlib.suppress(KeyError, ValueError):
                self._selector.unregister(s)
            return False
        buffer = self._buffers.get(s, b"") + data
        *lines, self._buffers[s] = buffer.split(b"\n")
        for line in lines:
            if s is self._ctl:
                self.said.append(line.decode(errors="replace").strip())
            elif line.strip():
                try:
                    message = json.loads(line)
                    if not isinstance(message, dict):
                        raise ValueError
                except ValueError:
                    raise qemu_fault(f"said on its monitor what is no answer of a monitor "
                                     f"({line[:60].decode(errors='replace')!r})") from None
                if "event" in message:
                    self.events.append(message)
                elif "QMP" not in message:
                    self._replies.append(message)
        return True

    def tell(self, line):
        """Writes LINE to the guest's control port; nothing when qemu has
        ended, which the next wait finds."""
        self._ctl.setblocking(True)
        with contextlib.suppress(OSError):
            self._ctl.sendall(line.encode() + b"\n")
        self._ctl.setblocking(False)

    def command(self, name, deadline, fds=(), **arguments):
        """Runs a command of qemu's monitor and gives its answer; raises
        Failed with qemu's words when it refuses, or ends first, and
        QemuBroken when it does so before its monitor has ever answered."""
        message = json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n"
        self._qmp.setblocking(True)
        try:
            if fds:
                socket.send_fds(self._qmp, [message], list(fds))
            else:
                self._qmp.sendall(message)
        except OSError:
            pass  # qemu has ended, or is ending: the wait below finds it
        self._qmp.setblocking(False)
        if not self.answered:
            deadline = min(deadline, time.monotonic() + ANSWERS_WITHIN)
        if not self.wait(lambda: self._replies, deadline):
            if not self.answered:
                raise qemu_fault(f"{self.ended()}, before its monitor answered")
            raise Failed(f"qemu did not answer {name} ({self.ended()})")
        self.answered = True
        reply = self._replies.pop(0)
        if "error" in reply:
            raise Failed(f"qemu refused {name}: {reply['error'].get('desc', reply['error'])}")
        return reply.get("return")

    def event(self, name):
        return next((e for e in self.events if e["event"] == name), None)

    def ended(self):
        """How qemu ended, with the last line it wrote, or that it runs."""
        if self.status is None:
            return "qemu still runs"
        last = []
        with contextlib.suppress(OSError), open(os.path.join(self.folder, "qemu.out"), "rb") as f:
            last = [line for line in f.read().decode(errors="replace").splitlines() if line.strip()][-1:]
        return describe(self.status) + (f": {last[0]}" if last else "")

    def kill(self):
        """Ends qemu; status stays None when it had not ended by itself."""
        with processes.held():
            processes.end(self.process)


class Outcome:
    """What a run gave: the script's STATUS and output, or, when STATUS is
    None, WORDS that say how the machine failed; BROKEN when it failed as
    only a broken machine fails (before the script started); UNRESUMED when
    a saved machine could not be resumed, or (LATE) did not start the job
    within its bound; DISK when the guest found its disk is not the image's;
    CONSOLE the console log kept."""

    def __init__(self, status=None, stdout=b"", stderr=b"", words="", broken=False, unresumed=False, console="",
                 disk=False, late=False):
        self.status, self.stdout, self.stderr, self.words = status, stdout, stderr, words
        self.broken, self.unresumed, self.console, self.disk = broken, unresumed, console, disk
        self.late = late


class Job:
    """The folder of a run of SCRIPT with ARGS in the guest's folder CWD,
    with this machine's folders SHARES under /host and the files INPUTS in
    /tmp/in; removed when the block ends."""

    def __init__(self, script, args, cwd, shares, inputs):
        self.script, self.args, self.cwd, self.shares, self.inputs = script, args, cwd, shares, inputs

    def __enter__(self):
        self.folder = None
        try:
            # A signal held back meanwhile is raised as the block ends,
            # within the try.
            with processes.held():
                self.folder = cache.run_folder()
            with doing(f"filling a run's folder in {tempfile.gettempdir()}"):
                self._fill()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _fill(self):
        self.job = os.path.join(self.folder, "job")
        self.empty = os.path.join(self.folder, "empty")
        os.makedirs(os.path.join(self.job, "in"))
        os.makedirs(self.empty)
        for path in self.inputs:
            shutil.copy(path, os.path.join(self.job, "in"))
        with open(self.script, "rb") as f:
            body = f.read()
        # The first line says on fd 3 that the script started, and leaves
        # the script none of it.
        with open(os.path.join(self.job, "script"), "wb") as f:
            f.write(b"printf 'started\\n' >&3 && exec 3>&-\n")
            f.write(b"set --" + b"".join(b" " + os.fsencode(shlex.quote(a)) for a in self.args) + b"\n" + body)
        with open(os.path.join(self.job, "cwd"), "wb") as f:
            f.write(os.fsencode(self.cwd) + b"\n")
        with open(os.path.join(self.job, "shares"), "wb") as f:
            for n, share in enumerate(self.shares):
                f.write(b"share%d /host%s\n" % (n, os.fsencode(share.rstrip("/"))))

    def __exit__(self, *exc):
        with processes.held():
            shutil.rmtree(self.folder, ignore_errors=True)

    def file(self, name):
        with contextlib.suppress(FileNotFoundError), open(os.path.join(self.job, name), "rb") as f:
            return f.read()
        return None

    def outcome(self, machine, limit, timed_out):
        """What came back from the job, once the machine has ended, said it
        was done, or was ended at the LIMIT (TIMED_OUT)."""
        console = machine.console
        started = self.file("started") == b"started\n" or "started" in machine.said
        status = self.file("status")
        if status is not None and status.strip().isdigit():
            code = int(status)
            # A shell that could not start gives 126 or 127: no status of the script's.
            if started or code not in (126, 127):
                return Outcome(code, self.file("stdout") or b"", self.file("stderr") or b"")
            return Outcome(words="the guest's shell could not start the script", broken=True, console=console)
        if timed_out:
            return Outcome(words=f"the emulated machine did not end within {limit} s", broken=not started,
                           console=console)
        if "no disk" in machine.said:
            return Outcome(words="the guest found no file system where its disk should hold one", broken=True,
                           console=console, disk=True)
        if machine.status is None:  # it said it was done
            words = "the guest gave no status for the job" if started else "the guest could not start the job"
            return Outcome(words=words, broken=not started, console=console)
        if not started:
            return Outcome(words=f"the emulated machine stopped before the job started ({machine.ended()})",
                           broken=True, console=console)
        return Outcome(words=f"the emulated machine stopped before the job ended ({machine.ended()})",
                       console=console)


def boot(job, kernel, limit, log):
    """Boots the disk image of the folder KERNEL once, its writes dropped,
    and runs the Job there, to its end; the console log goes to LOG, or is
    kept in $TMPDIR when the machine fails.  Gives the Outcome."""
    console = log or os.path.join(job.folder, "console.log")
    with Machine(job.folder, console) as machine:
        disk = f"file={_comma(os.path.join(kernel, 'disk.img'))},format=raw,if=virtio,snapshot=on"
        machine.start(hardware(kernel, disk, job.job, job.shares), cwd=job.folder)
        deadline = time.monotonic() + limit
        machine.command("qmp_capabilities", deadline)  # qemu itself runs
        machine.wait(lambda: False, deadline)
        timed_out = machine.status is None
        machine.kill()
        return keep(job.outcome(machine, limit, timed_out), log)


def keep(outcome, log):
    """The outcome, its console log kept in $TMPDIR when the machine failed
    and no --log names one; the log is gone with the job otherwise."""
    if outcome.status is None and not log:
        outcome.console = keep_log(outcome.console)
    return outcome


def keep_log(console):
    """Moves a console log into $TMPDIR, where it is kept; gives its path."""
    with doing(f"keeping the console log in {tempfile.gettempdir()}"):
        fd, kept = tempfile.mkstemp(suffix=".console.log")
        os.close(fd)
        shutil.move(console, kept)
    return kept

"""The saved machine, kept in the image's folder as saved/: the image
booted once with Wine's services started and none of this machine's
folders mounted, then stopped and saved from qemu's monitor.
  ram         the guest's memory, a 1 GiB sparse file: the saved machine
              ran with its memory in it (memory-backend-file, share=on)
  state       its devices, as qemu saved them (x-ignore-shared: the memory
              is the file's, not the stream's)
  disk.qcow2  what that boot wrote to its disk, over the image's disk.img
  mark        written last: what the three belong to (the image, qemu's
              version, the machine's devices and options), their sizes and
              modification times, which every run checks, and their
              content's digests, checked when a run fails as only a broken
              machine fails (qemu would resume a memory on a disk that is
              not its own without a word)
A run resumes a copy of it: the memory is mapped privately (share=off),
so the run's writes to it are its own, and the disk is opened with
snapshot=on, so that the run's writes to it are kept aside and dropped;
no file of it is ever written again.  The saved machine has a fixed set of
devices, which qemu needs to resume it: the job's folder and as many share
slots, the unused ones on an empty folder."""

import functools
import os
import subprocess
import time

import common
import image
import run
from common import say

FOLDER = os.path.join(image.FOLDER, "saved")
FILES = ("ram", "state", "disk.qcow2")
READY_WITHIN = 600    # seconds for a boot and Wine's start
SAVED_WITHIN = 120


QEMU = "qemu-system-x86_64"


def _qemu():
    """qemu's executable as the PATH finds it, and its size and time."""
    for folder in os.environ.get("PATH", "").split(":"):
        path = os.path.join(folder or ".", QEMU)
        if os.access(path, os.X_OK):
            return f"{path} {common.stat_line(path)}"
    return "none"


@functools.lru_cache(maxsize=None)
def qemu_version():
    try:
        out = subprocess.run([QEMU, "--version"], stdout=subprocess.PIPE, text=True).stdout
    except OSError:
        return "none"
    return (out.splitlines() or ["none"])[0]


def devices(kernel, disk, job, shares, ctl, shared):
    """The saved machine's options, saved or resumed: run.hardware's and
    its memory, its generation id and its control port."""
    return run.hardware(kernel, disk, job, shares) + [
        "-object", f"memory-backend-file,id=ram,size={run.MEMORY}M,mem-path=ram,share={shared}",
        "-machine", "memory-backend=ram",
        # A new generation id at every start: the guest's kernel reseeds its
        # random state when it changes.
        "-device", "vmgenid,guid=auto",
        "-device", "virtio-serial-pci", "-chardev", f"socket,id=ctl,fd={ctl}",
        "-device", "virtserialport,chardev=ctl,name=rutinas.ctl",
        # A machine saved after `stop' resumes paused unless this is off.
        "-global", "migration.store-global-state=off"]


def _head(marks=None):
    """The lines of the mark that say what the saved machine belongs to.
    qemu's version is asked of qemu only when its executable is not the
    one that MARKS names."""
    options = devices("IMAGE", "DISK", "JOB", ["SHARE"] * run.SLOTS, "CTL", "SHARED")
    binary = _qemu()
    same = marks is not None and marks.get(("qemu", "executable")) == binary
    version = marks.get(("qemu", "version")) if same else qemu_version()
    return [f"image content {image.identity()}",
            f"qemu version {version}",
            f"qemu executable {binary}",
            f"qemu options {' '.join(options)}"]


def _when(path):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.stat(path).st_mtime))


def flaw(content=False):
    """What is wrong with the saved machine, in words; None when nothing is.
    Its files' content is read only when CONTENT."""
    marks = common.read_mark(os.path.join(FOLDER, "mark"))
    if marks is None:
        return "it has no mark" if os.path.isdir(FOLDER) else "there is none"
    for line in _head(marks):
        name, kind, value = line.split(" ", 2)
        if kind == "executable" or marks.get((name, kind)) == value:
            continue
        if name == "image":
            return "it was saved from another image"
        if kind == "version":
            return f"it was saved by {marks.get(('qemu', 'version'))}, not {value}"
        return "it was saved with other devices or options than these"
    for name in FILES:
        path = os.path.join(FOLDER, name)
        if not os.path.isfile(path):
            return f"its {name} is missing"
        if common.stat_line(path) != marks.get((name, "stat")):
            return (f"its {name} is not the one it was saved with ({os.stat(path).st_size} bytes,"
                    f" modified {_when(path)})")
        if content and common.digest(path) != marks.get((name, "content")):
            return f"its {name} is not the one it was saved with"
    return None


def mark_text():
    try:
        with open(os.path.join(FOLDER, "mark"), "rb") as f:
            return f.read()
    except OSError:
        return None


class SaveFailed(Exception):
    def __init__(self, words, console):
        super().__init__(words)
        self.words, self.console = words, console


def save():
    """Boots the image, waits for the guest's "ready" and saves it into
    saved/, made in a scratch folder and renamed into place whole; the
    cache's lock held alone.  Raises SaveFailed with words and the console
    log, kept in $TMPDIR."""
    started = time.monotonic()
    saving = f"{FOLDER}.making.{os.getpid()}"
    with common.making("the saved machine"):
        for name in os.listdir(image.FOLDER):
            if name.startswith(("saved.making.", "saved.old.")):
                common.remove_tree(os.path.join(image.FOLDER, name))
        try:
            _save(saving)
            common.mark("saved")
            with common.held():
                old = f"{FOLDER}.old.{os.getpid()}"
                if os.path.lexists(FOLDER):
                    os.rename(FOLDER, old)
                os.rename(saving, FOLDER)
                common.remove_tree(old)
        finally:
            with common.held():
                common.remove_tree(saving)
    used = sum(os.stat(os.path.join(FOLDER, name)).st_blocks * 512 for name in FILES)
    say(f"the machine is saved, in {time.monotonic() - started:.0f} s: {FOLDER} ({used >> 20} MB)")


def _save(saving):
    empty = os.path.join(saving, "empty")
    os.makedirs(empty)
    if subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", "../disk.img", "disk.qcow2"],
                      cwd=saving).returncode != 0:
        raise SaveFailed("qemu-img could not make its disk", None)
    console = os.path.join(saving, "console.log")
    state = os.open(os.path.join(saving, "state"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        with run.Machine(saving, console) as machine:
            machine.start(devices(image.FOLDER, "file=disk.qcow2,format=qcow2,if=virtio", empty,
                                  [empty] * run.SLOTS, machine.ctl_fd, "on"), cwd=saving)
            common.mark("saving")
            try:
                _stop_and_save(machine, state)
            except common.Failed as failed:
                raise SaveFailed(str(failed), run.keep_log(console)) from None
    finally:
        os.close(state)
    for name in FILES:
        with open(os.path.join(saving, name), "rb+") as f:
            os.fsync(f.fileno())
    for name in ("empty", "tmp", "console.log", "qemu.out"):
        common.remove_tree(os.path.join(saving, name))
    marks = _head() + [f"{name} stat {common.stat_line(os.path.join(saving, name))}" for name in FILES] + \
        [f"{name} content {common.digest(os.path.join(saving, name))}" for name in FILES]
    common.write_file(os.path.join(saving, "mark"), "".join(line + "\n" for line in marks))


def _stop_and_save(machine, state):
    deadline = time.monotonic() + READY_WITHIN
    machine.command("qmp_capabilities", deadline)
    machine.command("migrate-set-capabilities", deadline, capabilities=[
        {"capability": "x-ignore-shared", "state": True}, {"capability": "events", "state": True}])
    if not machine.wait(lambda: "ready" in machine.said, deadline):
        if machine.status is None:
            raise common.Failed(f"the guest was not ready within {READY_WITHIN} s")
        raise common.Failed(f"the guest stopped before it was ready ({machine.ended()})")
    deadline = time.monotonic() + SAVED_WITHIN
    machine.command("stop", deadline)
    machine.command("getfd", deadline, fds=[state], fdname="state")
    machine.command("migrate", deadline, uri="fd:state")

    def settled():
        return any(e["event"] == "MIGRATION" and e["data"]["status"] in ("completed", "failed")
                   for e in machine.events)
    if not machine.wait(settled, deadline):
        raise common.Failed(f"qemu did not save it within {SAVED_WITHIN} s ({machine.ended()})")
    if not any(e["event"] == "MIGRATION" and e["data"]["status"] == "completed" for e in machine.events):
        info = machine.command("query-migrate", deadline) or {}
        raise common.Failed(f"qemu could not save it: {info.get('error-desc', 'its migration failed')}")
    machine.command("quit", deadline)
    machine.wait(lambda: False, deadline)


def resume(job, limit, log, resumed):
    """Runs the Job in a copy of the saved machine, as run.boot does;
    calls RESUMED once qemu holds the saved files.  Gives the Outcome."""
    console = log or os.path.join(job.folder, "console.log")
    slots = job.shares + [job.empty] * (run.SLOTS - len(job.shares))
    state = os.open(os.path.join(FOLDER, "state"), os.O_RDONLY)
    try:
        with run.Machine(job.folder, console) as machine:
            deadline = time.monotonic() + limit
            machine.start(devices(image.FOLDER, "file=disk.qcow2,format=qcow2,if=virtio,snapshot=on", job.job,
                                  slots, machine.ctl_fd, "off") + ["-incoming", "defer"], cwd=FOLDER, fds=[state])
            try:
                machine.command("qmp_capabilities", deadline)
                machine.command("migrate-set-capabilities", deadline,
                                capabilities=[{"capability": "x-ignore-shared", "state": True}])
                machine.command("migrate-incoming", deadline, uri=f"fd:{state}")
                if not machine.wait(lambda: machine.event("RESUME"), deadline):
                    raise common.Failed(machine.ended())
            except common.Failed as failed:
                if machine.status is None and time.monotonic() >= deadline:
                    return run.keep(job.outcome(machine, limit, timed_out=True), log)
                return run.Outcome(words=str(failed), unresumed=True)
            resumed()
            common.mark("resumed")
            now = time.time_ns()
            machine.tell(f"{now // 10**9} {now % 10**9} {os.urandom(64).hex()}")
            machine.wait(lambda: "started" in machine.said or "done" in machine.said, deadline)
            if "started" in machine.said:
                common.mark("started")
            done = machine.wait(lambda: "done" in machine.said, deadline)
            if done:
                common.mark("done")
            timed_out = not done and machine.status is None
            machine.kill()
            return run.keep(job.outcome(machine, limit, timed_out), log)
    finally:
        os.close(state)


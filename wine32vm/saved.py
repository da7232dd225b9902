"""The saved machine, kept in the image's folder as saved/: the image
booted with Wine's services started and none of this machine's folders
mounted, then stopped and saved from qemu's monitor.  The image's own boot,
which makes its Wine prefix, is saved so, on the image's disk itself;
a saved machine made again later boots the image over a disk of its own.
  ram         the guest's memory, a 1 GiB sparse file: the saved machine
              ran with its memory in it (memory-backend-file, share=on)
  state       its devices, as qemu saved them (x-ignore-shared: the memory
              is the file's, not the stream's)
  disk.qcow2  what that boot wrote to its disk, over the image's disk.img
              (nothing, for the image's own boot)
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
import shutil
import subprocess
import time

import cache
import image
import marks
import processes
import run
from run import QEMU
from words import Failed, doing, missing, say

FOLDER = os.path.join(image.FOLDER, "saved")
FILES = ("ram", "state", "disk.qcow2")
# Bounds, about ten times what each takes on an idle machine: a boot and
# Wine's start; the same with the Wine prefix made first; the save; a
# resumed machine's start of its job.
READY_WITHIN = 400
PREFIX_READY_WITHIN = 1200
SAVED_WITHIN = 120
STARTED_WITHIN = 40
# The room a save needs in the cache: the memory the guest has written, at
# most all of it, and a little for its devices and disk.
ROOM = run.MEMORY + 100


def _qemu():
    """qemu's executable as the PATH finds it, and its size and time."""
    path = shutil.which(QEMU)
    return f"{path} {marks.stat_line(path)}" if path else "none"


@functools.lru_cache(maxsize=None)
def qemu_version():
    """qemu's first line of --version; raises QemuBroken when it gives none."""
    try:
        said = subprocess.run([QEMU, "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", timeout=run.ANSWERS_WITHIN)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise run.qemu_fault(f"could not say its version ({error})") from None
    first = (said.stdout.splitlines() or [""])[0]
    if said.returncode != 0 or not first.startswith("QEMU emulator version"):
        raise run.qemu_fault(f"--version exited with status {said.returncode}, saying {first[:60]!r}")
    return first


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


def _head(found=None, folder=image.FOLDER):
    """The lines of the mark that say what the saved machine of the image
    in FOLDER belongs to.  qemu's version is asked of qemu only when its
    executable is not the one that the mark FOUND names."""
    options = devices("IMAGE", "DISK", "JOB", ["SHARE"] * run.SLOTS, "CTL", "SHARED")
    binary = _qemu()
    same = found is not None and found.get(("qemu", "executable")) == binary
    version = found.get(("qemu", "version")) if same else qemu_version()
    return [f"image content {image.identity(folder)}",
            f"qemu version {version}",
            f"qemu executable {binary}",
            f"qemu options {' '.join(options)}"]


def _when(path):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.stat(path).st_mtime))


def flaw(content=False):
    """What is wrong with the saved machine, in words; None when nothing is.
    Its files' content is read only when CONTENT."""
    found = marks.read(os.path.join(FOLDER, "mark"))
    if found is None:
        return "it has no mark" if os.path.isdir(FOLDER) else "there is none"
    for line in _head(found):
        name, kind, value = line.split(" ", 2)
        if kind == "executable" or found.get((name, kind)) == value:
            continue
        if name == "image":
            return "it was saved from another image"
        if kind == "version":
            return f"it was saved by {found.get(('qemu', 'version'))}, not {value}"
        return "it was saved with other devices or options than these"
    for name in FILES:
        path = os.path.join(FOLDER, name)
        if not os.path.isfile(path):
            return f"its {name} is missing"
        if marks.stat_line(path) != found.get((name, "stat")):
            return (f"its {name} is not the one it was saved with ({os.stat(path).st_size} bytes,"
                    f" modified {_when(path)})")
        if content and marks.digest(path) != found.get((name, "content")):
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


def save(folder=image.FOLDER, first=False, before_mark=None):
    """Boots the image in FOLDER, waits for the guest's "ready" and saves
    it into FOLDER/saved/, made in a scratch folder and renamed into place
    whole; the cache's lock held alone.  FIRST saves the image's own boot,
    which writes its disk.img (the Wine prefix), and calls BEFORE_MARK once
    that disk is written for good; any other boots over a disk of its own.
    Raises SaveFailed with words and the console log, kept in $TMPDIR."""
    started = time.monotonic()
    target = os.path.join(folder, "saved")
    saving = f"{target}.making.{os.getpid()}"
    can_save(folder)
    with cache.making("the saved machine"):
        for name in os.listdir(folder):
            if name.startswith(("saved.making.", "saved.old.")):
                cache.remove_tree(os.path.join(folder, name))
        try:
            with doing(f"saving the machine in {folder}"):
                _save(folder, saving, first)
                if before_mark:
                    before_mark()
                _mark(folder, saving)
            marks.moment("saved")
            with processes.held():
                old = f"{target}.old.{os.getpid()}"
                if os.path.lexists(target):
                    os.rename(target, old)
                os.rename(saving, target)
                cache.remove_tree(old)
        finally:
            with processes.held():
                cache.remove_tree(saving)
    used = sum(os.stat(os.path.join(target, name)).st_blocks * 512 for name in FILES)
    say(f"the machine is saved, in {time.monotonic() - started:.0f} s: {target} ({used >> 20} MB)")


def can_save(folder=image.FOLDER):
    """Raises Failed, with what to do, when a save in FOLDER lacks a tool
    or room."""
    for tool, package in (("qemu-img", "qemu-utils"), ("fallocate", "util-linux")):
        if not shutil.which(tool):
            raise Failed(missing(tool, package))
    cache.room(folder, ROOM, "the saved machine")


def _overlay(saving):
    if subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", "../disk.img", "disk.qcow2"],
                      cwd=saving).returncode != 0:
        raise SaveFailed("qemu-img could not make its disk", None)


# Where the memory of a machine being saved lies while it runs: a page the
# guest first writes in a file of a disk's file system costs that file
# system a block, which slows a boot that writes all its memory (the
# image's, which makes the Wine prefix) by about a minute; in memory it
# costs nothing.  The file is copied into saved/ once qemu has ended, its
# zeroed pages left out.
SHM = "/dev/shm"
SAVE_PREFIX = "rutinas-machine-save-"


def _memory(saving):
    """A folder for the memory in SHM, or None when SHM lacks the room;
    the memory file in SAVING names its file there."""
    import tempfile
    try:
        st = os.statvfs(SHM)
        if st.f_bavail * st.f_frsize >> 20 < ROOM:
            return None
        cache.clear_dead(SHM, SAVE_PREFIX)
        shm = tempfile.mkdtemp(prefix=f"{SAVE_PREFIX}{os.getpid()}-", dir=SHM)
    except OSError:
        return None
    # Made here: qemu makes a missing one with O_EXCL, which a symlink
    # to it refuses.
    with open(os.path.join(shm, "ram"), "wb"):
        pass
    os.symlink(os.path.join(shm, "ram"), os.path.join(saving, "ram"))
    return shm


def _save(folder, saving, first):
    empty = os.path.join(saving, "empty")
    os.makedirs(empty)
    if first:
        disk = f"file={run._comma(os.path.join(folder, 'disk.img'))},format=raw,if=virtio"
    else:
        _overlay(saving)
        disk = "file=disk.qcow2,format=qcow2,if=virtio"
    console = os.path.join(saving, "console.log")
    state = os.open(os.path.join(saving, "state"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    shm = None
    try:
        with processes.held():
            shm = _memory(saving)
        with run.Machine(saving, console) as machine:
            machine.start(devices(folder, disk, empty, [empty] * run.SLOTS, machine.ctl_fd, "on"), cwd=saving)
            marks.moment("saving")
            try:
                _stop_and_save(machine, state, PREFIX_READY_WITHIN if first else READY_WITHIN)
            except run.QemuBroken:
                raise
            except Failed as failed:
                raise SaveFailed(str(failed), run.keep_log(console)) from None
        if shm:
            ram = os.path.join(saving, "ram")
            if subprocess.run(["cp", "--sparse=always", os.path.join(shm, "ram"), ram + ".copy"]).returncode != 0:
                raise SaveFailed(f"the memory could not be copied from {SHM} into {saving}", None)
            os.replace(ram + ".copy", ram)
    finally:
        os.close(state)
        with processes.held():
            cache.remove_tree(shm)
    if first:
        _overlay(saving)  # over the disk as the machine left it, which no run writes
    # The pages the guest zeroed are holes in the memory file: the copy
    # from SHM left them out, and a file written in place has them dug.
    if not shm and subprocess.run(["fallocate", "--dig-holes", "ram"], cwd=saving).returncode != 0:
        raise SaveFailed("fallocate could not leave out the memory's zeroed pages", None)
    for name in FILES:
        with open(os.path.join(saving, name), "rb+") as f:
            os.fsync(f.fileno())
    for name in ("empty", "tmp", "console.log", "qemu.out"):
        cache.remove_tree(os.path.join(saving, name))


def _mark(folder, saving):
    lines = _head(folder=folder) + [f"{name} stat {marks.stat_line(os.path.join(saving, name))}" for name in FILES] + \
        [f"{name} content {marks.digest(os.path.join(saving, name))}" for name in FILES]
    marks.write(os.path.join(saving, "mark"), "".join(line + "\n" for line in lines))


def _stop_and_save(machine, state, ready_within):
    deadline = time.monotonic() + ready_within
    machine.command("qmp_capabilities", deadline)
    machine.command("migrate-set-capabilities", deadline, capabilities=[
        {"capability": "x-ignore-shared", "state": True}, {"capability": "events", "state": True}])
    began = time.monotonic()

    def ready():
        return "ready" in machine.said or "done" in machine.said
    # Saying, as a step of the image's does, that it is still at it.
    while not machine.wait(ready, min(deadline, time.monotonic() + image.TICK)) and machine.status is None \
            and time.monotonic() < deadline:
        say(f"  still at it ({time.monotonic() - began:.0f} s)...")
    if not ready():
        if machine.status is None:
            raise Failed(f"the guest was not ready within {ready_within} s")
        raise Failed(f"the guest stopped before it was ready ({machine.ended()})")
    if "ready" not in machine.said:
        raise Failed("the guest could not start Wine")
    deadline = time.monotonic() + SAVED_WITHIN
    machine.command("stop", deadline)
    machine.command("getfd", deadline, fds=[state], fdname="state")
    machine.command("migrate", deadline, uri="fd:state")

    def settled():
        return any(e["event"] == "MIGRATION" and e["data"]["status"] in ("completed", "failed")
                   for e in machine.events)
    if not machine.wait(settled, deadline):
        raise Failed(f"qemu did not save it within {SAVED_WITHIN} s ({machine.ended()})")
    if not any(e["event"] == "MIGRATION" and e["data"]["status"] == "completed" for e in machine.events):
        info = machine.command("query-migrate", deadline) or {}
        raise Failed(f"qemu could not save it: {info.get('error-desc', 'its migration failed')}")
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
            # Up to the job's start the machine has a bound of its own: a
            # saved machine that does not get there is not to be trusted.
            starting = min(deadline, time.monotonic() + STARTED_WITHIN)
            try:
                machine.command("qmp_capabilities", starting)
                machine.command("migrate-set-capabilities", starting,
                                capabilities=[{"capability": "x-ignore-shared", "state": True}])
                machine.command("migrate-incoming", starting, uri=f"fd:{state}")
                if not machine.wait(lambda: machine.event("RESUME"), starting):
                    raise Failed(machine.ended())
            except run.QemuBroken:
                raise
            except Failed as failed:
                if machine.status is None and time.monotonic() >= deadline:
                    return run.keep(job.outcome(machine, limit, timed_out=True), log)
                if machine.status is None:
                    failed = f"qemu had not resumed it within {STARTED_WITHIN} s"
                return run.Outcome(words=str(failed), unresumed=True)
            resumed()
            marks.moment("resumed")
            now = time.time_ns()
            machine.tell(f"{now // 10**9} {now % 10**9} {os.urandom(64).hex()}")
            machine.wait(lambda: "started" in machine.said or "done" in machine.said, starting)
            if "started" in machine.said:
                marks.moment("started")
            elif "done" not in machine.said and machine.status is None and starting < deadline:
                return run.Outcome(words=f"did not start the job within {STARTED_WITHIN} s of its resume",
                                   unresumed=True, late=True)
            done = machine.wait(lambda: "done" in machine.said, deadline)
            if done:
                marks.moment("done")
            timed_out = not done and machine.status is None
            machine.kill()
            return run.keep(job.outcome(machine, limit, timed_out), log)
    finally:
        os.close(state)


"""The guest's disk image: made once, as root, by recipe.sh and one boot
that makes the Wine prefix and is saved as the first saved machine, in a
folder of the cache named for the recipe, and its mark.

The mark, `ready', written last: the SHA-256 of the kernel and the initial
ramdisk, the disk's size and modification time, and the digest of the
disk's content.  No run writes the disk (a run's writes are kept aside, and
dropped), so any write to it changes its time, which every run checks;
reading it costs seconds, so its content is checked only where a failure
may come from it, and by `machine image'."""

import os
import re
import shutil
import subprocess
import time

import cache
import marks
import processes
from words import MAKING, Failed, doing, missing, say

HERE = os.path.dirname(os.path.abspath(__file__))
RECIPE = os.path.join(HERE, "recipe.sh")
INIT = os.path.join(HERE, "guest-init")
SUITE = "bookworm"
# The room a first image needs in the cache at its peak: the guest's system
# as files, its disk image and its saved machine.
ROOM = 4000
# What making it needs, beyond what every run needs: (tool, Debian package).
TOOLS = (("mmdebstrap", "mmdebstrap"), ("mkfs.ext4", "e2fsprogs"))
# A step that is still working says so this often, in seconds.
TICK = 30


def _key():
    import hashlib
    sha = hashlib.sha256()
    for path in (RECIPE, INIT):
        with open(path, "rb") as f:
            sha.update(f.read())
    return sha.hexdigest()[:16]


KEY = _key()
FOLDER = os.path.join(cache.CACHE, KEY)
REMEDY = "`wine32vm/machine prepare --again' makes it again"


def _when(ns):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(ns / 1e9))


FILES = ("vmlinuz", "initrd.img", "disk.img")


def mark(folder):
    return "".join(f"{name} stat {marks.stat_line(os.path.join(folder, name))}\n"
                   f"{name} content {marks.digest(os.path.join(folder, name))}\n" for name in FILES)


def flaw(folder=FOLDER, content=False):
    """What the mark finds wrong with the image in FOLDER, in words; None
    when it is whole.  The files' content is read only when CONTENT."""
    found = marks.read(os.path.join(folder, "ready"))
    if found is None:
        return "it has no mark of a finished image"
    for name in FILES:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            return f"its {name} is missing"
        if (name, "stat") not in found:
            return f"its mark says nothing of its {name}"
        size, mtime = marks.stat_line(path).split()
        want = (found[(name, "stat")].split() + ["", "0"])[:2]
        if name != "disk.img" and (size, mtime) != tuple(want):
            return f"its {name} is not the one it was made with"
        if size != want[0]:
            return f"its {name} has {size} bytes, not the {want[0]} it was made with"
        if mtime != want[1]:
            return (f"its {name} was written after it was made (modified {_when(int(mtime))},"
                    f" made {_when(int(want[1]) if want[1].isdigit() else 0)})")
    for name in FILES if content else ():
        if marks.digest(os.path.join(folder, name)) != found.get((name, "content")):
            return f"its {name} is not the one it was made with"
    return None


def identity(folder=FOLDER):
    """What the image is, as the saved machine's mark holds it: its files'
    digests, as its mark gives them."""
    found = marks.read(os.path.join(folder, "ready")) or {}
    return " ".join(found.get((name, "content"), "none") for name in FILES)


def verdict(content=False):
    """None when the image is there and whole; otherwise what is wrong, said
    when there is an image."""
    if not os.path.isdir(FOLDER):
        return "there is none"
    why = flaw(content=content)
    if why:
        say(f"the image in {FOLDER} is damaged or incomplete: {why}; {REMEDY}")
    return why


def damaged():
    """What is wrong with the image's content, with the remedy, in words;
    None when it is whole.  For a run that failed as only a broken machine
    fails."""
    why = flaw(content=True)
    return f"the image in {FOLDER} is damaged: {why}; {REMEDY}" if why else None


def _bash(function, *args):
    return ["bash", "-c", 'source "$0" && "$@"', RECIPE, function, *args]


def make(again):
    """Makes the image and its first saved machine from the recipe, as
    root; the cache's lock held alone.  Raises Failed when it cannot."""
    if os.geteuid() != 0:
        raise Failed("the image is made once, as root (mmdebstrap and chroot); run ./check or this command as root")
    for tool, package in TOOLS:
        if not shutil.which(tool):
            raise Failed(missing(tool, package))
    with cache.making("the image"):
        mirror = subprocess.run(_bash("mirror"), stdout=subprocess.PIPE, text=True).stdout.strip()
        if not mirror:
            raise Failed(f"no Debian {SUITE} mirror among this machine's apt sources (apt-get update first?)")
        log = os.path.join(cache.CACHE, f"{KEY}.log")
        with doing(f"clearing what an earlier making left in {cache.CACHE}"):
            for name in os.listdir(cache.CACHE):
                if ".making." in name:
                    cache.remove_tree(os.path.join(cache.CACHE, name))
            for stale in (log, log + ".console"):
                if os.path.exists(stale):
                    os.remove(stale)
        cache.room(cache.CACHE, ROOM, "making the image")
        say(f"making the image {'again' if again else 'once'} ({MAKING}); later runs reuse it")
        started = time.monotonic()
        work = f"{FOLDER}.making.{os.getpid()}"
        stopped = False
        try:
            with doing(f"making the image in {cache.CACHE}"):
                os.makedirs(work)
                env = dict(os.environ, here=HERE, root=os.path.join(work, "root"), work=work, recipe=RECIPE)
                steps = subprocess.run(_bash("steps"), stdout=subprocess.PIPE, text=True, check=True).stdout
                for line in steps.splitlines():
                    bound, function, words = line.split(" ", 2)
                    _step(words.replace("MIRROR", mirror), int(bound), _bash(function, mirror), env, log)
            _first_boot(work, log)
            with processes.held():
                cache.remove_tree(FOLDER)
                os.rename(work, FOLDER)
        except processes.Stopped:
            stopped = True
            raise
        finally:
            # Stopped, what was half made is the next making's to remove.
            with processes.held():
                cache.remove_tree(work, later=stopped)
        say(f"the image is ready, in {time.monotonic() - started:.0f} s: {FOLDER}")
        # Those of earlier recipes are of no more use.
        for name in os.listdir(cache.CACHE):
            path = os.path.join(cache.CACHE, name)
            if name != KEY and os.path.isdir(path):
                cache.remove_tree(path)
        for done in (log, log + ".console"):
            if os.path.exists(done):
                os.remove(done)


def _step(words, bound, command, env, log):
    """Runs one step of the recipe, its output into LOG, saying what it
    does, that it still works every TICK seconds, and how long it took;
    ended after BOUND seconds.  Raises Failed with what its log tells."""
    say(f"preparing the image: {words}...")
    marks.moment(f"step {words}")
    started = time.monotonic()
    with open(log, "ab") as out:
        out.write(f"== {words}\n".encode())
        out.flush()
        with processes.child(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env) as process:
            while processes.wait(process, min(TICK, started + bound - time.monotonic())) is None:
                took = time.monotonic() - started
                if took >= bound:
                    raise Failed(f"preparing the image failed at: {words}: it did not end within {bound} s"
                                 f" (log: {log})")
                say(f"  still at it ({took:.0f} s)...")
    if process.returncode != 0:
        raise Failed(f"preparing the image failed at: {words}: {_why(log)} (log: {log})")
    say(f"  done in {time.monotonic() - started:.0f} s")


def _why(log):
    """What a failed step's log says of the failure, in a few words."""
    with open(log, "rb") as f:
        f.seek(max(0, os.path.getsize(log) - (256 << 10)))
        text = f.read().decode(errors="replace")
    if "No space left on device" in text:
        return f"no room left in {cache.CACHE}: free about {ROOM} MB there"
    fetch = re.findall(r"(?:Failed to fetch|Could not download|Couldn't download package) (\S+)", text)
    if fetch:
        return f"{fetch[-1]} could not be downloaded, even after apt's retries (is the mirror reachable?)"
    lines = [line for line in text.splitlines() if line.strip()]
    errors = [line for line in lines if re.match(r"^(E:|E |error|mmdebstrap: error)", line, re.I)]
    return (errors or lines or ["it failed, and said nothing"])[-1].strip()


def _first_boot(work, log):
    """The image's one boot: it makes the Wine prefix, starts Wine as a run
    does, and is saved from there, as the image's first saved machine; the
    image's mark is written once its disk is written for good."""
    import saved
    what = "the Wine prefix and the saved machine, in one boot"
    say(f"preparing the image: {what}...")
    marks.moment(f"step {what}")
    started = time.monotonic()
    try:
        saved.save(work, first=True, before_mark=lambda: marks.write(os.path.join(work, "ready"), mark(work)))
    except saved.SaveFailed as failed:
        if failed.console:
            with doing(f"keeping the console log in {cache.CACHE}"):
                shutil.move(failed.console, log + ".console")
        raise Failed(f"preparing the image failed at: {what}: {failed.words} (log: {log},"
                     f" console log: {log}.console)") from None
    say(f"  done in {time.monotonic() - started:.0f} s")

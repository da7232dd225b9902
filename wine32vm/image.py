"""The guest's disk image: made once, as root, by recipe.sh and a first
boot, in a folder of the cache named for the recipe, and its mark.

The mark, `ready', written last: the SHA-256 of the kernel and the initial
ramdisk, the disk's size and modification time, and the digest of the
disk's content.  No run writes the disk (a run's writes are kept aside, and
dropped), so any write to it changes its time, which every run checks;
reading its 2 GB costs seconds, so its content is checked only where a
failure may come from it, and by `machine image'."""

import os
import subprocess
import time

import common
import run
from common import say

RECIPE = os.path.join(common.HERE, "recipe.sh")
INIT = os.path.join(common.HERE, "guest-init")
SUITE = "bookworm"


def _key():
    import hashlib
    sha = hashlib.sha256()
    for path in (RECIPE, INIT):
        with open(path, "rb") as f:
            sha.update(f.read())
    return sha.hexdigest()[:16]


KEY = _key()
FOLDER = os.path.join(common.CACHE, KEY)
REMEDY = "`wine32vm/machine prepare --again' makes it again"


def _when(ns):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(ns / 1e9))


FILES = ("vmlinuz", "initrd.img", "disk.img")


def mark(folder):
    return "".join(f"{name} stat {common.stat_line(os.path.join(folder, name))}\n"
                   f"{name} content {common.digest(os.path.join(folder, name))}\n" for name in FILES)


def flaw(folder=FOLDER, content=False):
    """What the mark finds wrong with the image in FOLDER, in words; None
    when it is whole.  The files' content is read only when CONTENT."""
    marks = common.read_mark(os.path.join(folder, "ready"))
    if marks is None:
        return "it has no mark of a finished image"
    for name in FILES:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            return f"its {name} is missing"
        if (name, "stat") not in marks:
            return f"its mark says nothing of its {name}"
        size, mtime = common.stat_line(path).split()
        want = (marks[(name, "stat")].split() + ["", "0"])[:2]
        if name != "disk.img" and (size, mtime) != tuple(want):
            return f"its {name} is not the one it was made with"
        if size != want[0]:
            return f"its {name} has {size} bytes, not the {want[0]} it was made with"
        if mtime != want[1]:
            return (f"its {name} was written after it was made (modified {_when(int(mtime))},"
                    f" made {_when(int(want[1]) if want[1].isdigit() else 0)})")
    for name in FILES if content else ():
        if common.digest(os.path.join(folder, name)) != marks.get((name, "content")):
            return f"its {name} is not the one it was made with"
    return None


def identity():
    """What the image is, as the saved machine's mark holds it: its files'
    digests, as its mark gives them."""
    marks = common.read_mark(os.path.join(FOLDER, "ready")) or {}
    return " ".join(marks.get((name, "content"), "none") for name in FILES)


def verdict(content=False):
    """None when the image is there and whole; otherwise what is wrong, said
    when there is an image."""
    if not os.path.isdir(FOLDER):
        return "there is none"
    why = flaw(content=content)
    if why:
        say(f"the image in {FOLDER} is damaged or incomplete: {why}")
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
    """Makes the image from the recipe, as root; the cache's lock held
    alone.  Raises Failed when it cannot."""
    if os.geteuid() != 0:
        say("the image is made once, as root (debootstrap and chroot); run ./check or this command as root")
        raise common.Failed
    with common.making("the image"):
        mirror = subprocess.run(_bash("mirror"), stdout=subprocess.PIPE, text=True).stdout.strip()
        if not mirror:
            say(f"no Debian {SUITE} mirror among this machine's apt sources (apt-get update first?)")
            raise common.Failed
        say(f"making the image {'again' if again else 'once'} (about 6 minutes); later runs reuse it")
        started = time.monotonic()
        work = f"{FOLDER}.making.{os.getpid()}"
        log = os.path.join(common.CACHE, f"{KEY}.log")
        for name in os.listdir(common.CACHE):
            if ".making." in name:
                common.remove_tree(os.path.join(common.CACHE, name))
        for stale in (log, log + ".console"):
            if os.path.exists(stale):
                os.remove(stale)
        try:
            os.makedirs(work)
            env = dict(os.environ, here=common.HERE, root=os.path.join(work, "root"), work=work, prep_log=log)
            # The steps say what they do, and their output goes to the log.
            if common.run_child(_bash("recipe", mirror), grace=5, env=env) != 0:
                raise common.Failed
            _first_boot(work, log)
            common.write_file(os.path.join(work, "ready"), mark(work))
            with common.held():
                common.remove_tree(FOLDER)
                os.rename(work, FOLDER)
        finally:
            with common.held():
                common.remove_tree(work)
        say(f"the image is ready, in {time.monotonic() - started:.0f} s: {FOLDER}")
        # Those of earlier recipes are of no more use.
        for name in os.listdir(common.CACHE):
            path = os.path.join(common.CACHE, name)
            if name != KEY and os.path.isdir(path):
                common.remove_tree(path)
        for done in (log, log + ".console"):
            if os.path.exists(done):
                os.remove(done)


def _first_boot(work, log):
    what = "the Wine prefix, in a first boot"
    say(f"preparing the image: {what}...")
    started = time.monotonic()
    script = os.path.join(work, "first-boot.sh")
    with run.Job(script, [], "/", [], []) as job:
        outcome = run.boot(job, work, snapshot=False, limit=900, log=log + ".console")
    os.remove(script)
    if outcome.status != 0:
        with open(log, "ab") as f:
            f.write(outcome.stdout + outcome.stderr)
        say(f"preparing the image failed at: {what} ({outcome.words or f'status {outcome.status}'};"
            f" log: {log}, console log: {log}.console)")
        raise common.Failed
    say(f"  done in {time.monotonic() - started:.0f} s")

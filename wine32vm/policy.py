"""What a run tries when the machine fails, in one place: the image and the
saved machine are made when there is none, or when their marks find them
damaged; a saved machine that fails before its job starts is saved again,
once a run; a run whose saved machine cannot be had boots the image; and the
image's content is read only when the guest, or a save, says its disk is
not what it should be."""

import os
import sys

import cache
import image
import run
import saved
from words import BOOTING, SAVING, Failed, say


class Attempts:
    """What a run has tried: whether it saved the machine (once at most),
    the saved machine's mark it resumed, and why that one is not to be
    trusted once it failed."""
    saved_here = False
    tried = None
    distrust = None


def provide(lock, attempts, again=False, for_run=True, saved_too=True):
    """Makes sure of the image and, with SAVED_TOO, of the saved machine;
    returns with the cache's lock held shared, and whether the saved machine
    is to be had (when a save failed, runs boot the image instead).  Raises
    Failed when the image is not to be had."""
    lock.take(alone=False)
    if not again:
        whole = os.path.isdir(image.FOLDER) and image.flaw() is None
        if whole and not saved_too:
            return False
        if whole and saved.flaw() is None and not (attempts.distrust and saved.mark_text() == attempts.tried):
            attempts.tried = saved.mark_text()
            return True
    lock.drop()
    lock.take(alone=True)
    if again or image.verdict():
        image.make(again=again or os.path.isdir(image.FOLDER))
    usable = saved_too
    if saved_too:
        why = saved.flaw()
        if why == "there is none":
            words = f"saving the machine once ({SAVING}: a boot, Wine's start and the save); later runs resume it"
        elif why:
            words = f"the saved machine in {saved.FOLDER} is not to be trusted: {why}; saving it again ({SAVING})"
        elif attempts.distrust and saved.mark_text() == attempts.tried:
            words = f"the saved machine in {saved.FOLDER} {attempts.distrust}; saving it again ({SAVING})"
        else:
            words = None
        if words and attempts.saved_here:
            usable = False
        elif words:
            attempts.saved_here = True
            usable = _save(words, for_run)
    lock.drop()
    lock.take(alone=False)
    attempts.tried = saved.mark_text()
    return usable


def _save(words, for_run):
    """Saves the machine, saying WORDS first; whether it was saved.  A save
    that failed on a damaged image raises Failed with the remedy said; a
    run goes on without it, booting the image."""
    saved.can_save()
    say(words)
    try:
        saved.save()
        return True
    except saved.SaveFailed as failed:
        damage = image.damaged()
        if damage or not for_run:
            log = f"; its console log is {failed.console}" if failed.console else ""
            say(f"saving the machine failed: {failed.words}{log}")
            raise Failed(damage or "") from None
        if failed.console:
            os.remove(failed.console)
        say(f"saving the machine failed: {failed.words}; this run boots the image instead ({BOOTING}),"
            " and the next run tries to save it again")
        return False


def attempt(job, chosen, many):
    """Runs the job in a copy of the saved machine, saving it first if need
    be (once at most), or, when there is none to be had, by booting the
    image.  Gives the Outcome; raises Failed when the image is damaged (the
    remedy said)."""
    lock = cache.CacheLock()
    attempts = Attempts()
    if many:
        say(f"the run has {len(job[3])} folders, more than the saved machine's {run.SLOTS}:"
            f" booting the image ({BOOTING})")
    announced = False
    boot = many
    while True:
        usable = provide(lock, attempts, saved_too=not boot)
        if chosen["announce"] is not None and not announced:
            print(chosen["announce"], file=sys.stderr, flush=True)
            announced = True
        with run.Job(*job) as folder:
            if usable:
                outcome = saved.resume(folder, chosen["limit"], chosen["log"], resumed=lock.drop)
            else:
                outcome = run.boot(folder, image.FOLDER, chosen["limit"], chosen["log"])
        lock.drop()
        if outcome.status is not None or not (outcome.broken or outcome.unresumed):
            return outcome
        # Only a broken machine fails so.  The image's content is read when
        # the guest found its disk wrong, or the image itself was booted.
        damage = image.damaged() if outcome.disk or not usable else None
        if damage:
            if outcome.console:
                say(f"{outcome.words}; its console log is {outcome.console}")
            raise Failed(damage)
        if not usable:
            return outcome
        attempts.distrust = (outcome.words if outcome.late else
                             f"could not be resumed ({outcome.words})" if outcome.unresumed else
                             f"failed before its job started ({outcome.words})")
        if attempts.saved_here:
            say(f"the saved machine in {saved.FOLDER} {attempts.distrust}; booting the image instead ({BOOTING})")
            boot = True
        if outcome.console and not chosen["log"]:
            os.remove(outcome.console)

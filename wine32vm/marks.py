"""Marks: the files that say what a made thing is (its files' sizes, times
and digests), and the moments of a run, for whoever waits for one."""

import hashlib
import os

# Each moment's name, a line each, written to the file or FIFO that
# RUTINAS_MACHINE_MARKS names, if any, and never waited for (the tests wait
# for them).
_moments = None


def moment(name):
    global _moments
    path = os.environ.get("RUTINAS_MACHINE_MARKS")
    if not path:
        return
    try:
        if _moments is None:
            _moments = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
        os.write(_moments, name.encode() + b"\n")
    except OSError:
        pass


def digest(path, block=1 << 20):
    """The SHA-256 of a file's content, read where it holds data: blocks
    that are holes or zeros count for nothing but their place, so that a
    sparse copy has the digest of its original and a 4 GB disk with 2 GB of
    data costs 2 GB of reading."""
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


def read(path):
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


def write(path, text):
    """Writes PATH beside its place and renames it in, so that no reader
    meets half of it."""
    new = f"{path}.new.{os.getpid()}"
    with open(new, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(new, path)

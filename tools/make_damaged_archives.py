#!/usr/bin/env python3
"""Remakes the damaged golden archives of tests/golden/damaged: small
archives made by the given zerva binary, each with one kind of damage to
its header or trailer (tests/golden/damaged_test.cpp holds what reading
each must say).  Run it only when the archive format changes.

usage: tools/make_damaged_archives.py ZERVA_BINARY
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile

# XXH64 from the library the program uses (libxxhash-dev).
_xxhash = ctypes.CDLL(ctypes.util.find_library("xxhash") or "libxxhash.so.0")
_xxhash.XXH64.restype = ctypes.c_uint64
_xxhash.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]


def xxh64(data):
    return _xxhash.XXH64(data, len(data), 0)

FILES = [("one.ini", b"the first file\n"),
         ("two.ini", b"the second file, a little longer\n"),
         ("three.ini", b"third\n")]
GOLDEN_TIME = 1700000000


def make_archive(zerva, level):
    work = tempfile.mkdtemp()
    try:
        for name, data in FILES:
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
            os.utime(path, (GOLDEN_TIME, GOLDEN_TIME))
        subprocess.run([zerva, "-%d" % level, "a.zrv"] + [n for n, _ in FILES], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "a.zrv"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def le(value, size):
    return value.to_bytes(size, "little")


def body_start(a):
    return a.index(b"\x1a") + 1


def trailer_start(a):
    return len(a) - int.from_bytes(a[-20:-12], "little")


def sealed(a, start=None):
    """The archive with its final checksum made to match again."""
    start = trailer_start(a) if start is None else start
    covered = a[:body_start(a)] + a[start:-8]
    return a[:-8] + le(xxh64(covered), 8)


def changed(a, at, value):
    return a[:at] + bytes([value]) + a[at + 1:]


def data_of(a, index):
    """Where file `index`'s bytes begin in a level-0 body (no transform)."""
    at = body_start(a)
    for name, data in FILES[:index]:
        at += 1 + len(data)
    return at + 1


def zvc1_of(a):
    """The same archive with a trailer of the first kind."""
    start = trailer_start(a)
    k = len(FILES)
    trailer = b"\xff\xff\xffzvc1" + a[start + 7:start + 7 + 8 * k] + le(k, 4)
    head = a[:start] + trailer
    covered = a[:body_start(a)] + trailer
    return head + le(xxh64(covered), 8)


def without_last_file(a):
    """The header without its last file line, the trailer without that
    file, sealed: whole, but the body holds more than the header lists."""
    k = len(FILES)
    start = trailer_start(a)
    header = a[:body_start(a)]
    last = header.rindex(b"\r\n", 0, len(header) - 3) + 2
    header = header[:last] + b"\x1a"
    digests = a[start + 7:start + 7 + 8 * (k - 1)]
    metadata = a[start + 7 + 8 * k:start + 7 + 8 * k + 28 * (k - 1)]
    trailer = b"\xff\xff\xffzvc2" + digests + metadata + le(0, 4)
    trailer += le(len(trailer) + 20, 8) + le(k - 1, 4)
    body = a[body_start(a):start]
    return header + body + trailer + le(xxh64(header + trailer), 8)


def with_bad_entry(a):
    """A directory entry whose name holds a line feed, sealed."""
    k = len(FILES)
    start = trailer_start(a)
    entries_at = start + 7 + 36 * k
    entry = b"d" + le(0o40755, 4) + le(0, 8) + le(GOLDEN_TIME, 8) + le(0, 4) + le(3, 2) + b"a\nb" + le(0, 2)
    trailer = a[start:entries_at] + le(1, 4) + entry
    trailer += le(len(trailer) + 20, 8) + le(k, 4)
    head = a[:start] + trailer
    return head + le(xxh64(a[:body_start(a)] + trailer), 8)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    zerva = os.path.abspath(sys.argv[1])
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "golden", "damaged")
    level0, level1 = make_archive(zerva, 0), make_archive(zerva, 1)
    two = data_of(level0, 1)
    body_damaged = changed(level0, two + 4, ord("S"))
    cases = {
        # The first line loses its "c" or gets an unknown letter, and a body
        # byte is damaged too: the trailer still checks every file.
        "first-line-without-c": body_damaged[:7] + body_damaged[8:],
        "first-line-unknown": changed(body_damaged, 7, ord("x")),
        "final-checksum": changed(level0, len(level0) - 1, level0[-1] ^ 0x80),
        # A size digit and a name byte of the header.
        "size-digit": changed(level0, level0.index(b"33\t"), ord("2")),
        "name-byte": changed(level0, level0.index(b"two.ini") + 1, ord("x")),
        # A line feed in a name: one file line more than the trailer counts.
        "line-split": changed(level0, level0.index(b"two.ini") + 3, ord("\n")),
        "file-line-dropped-resealed": without_last_file(level0),
        "tag-byte-level1": changed(level1, trailer_start(level1), 0xFE),
        "tag-byte-first-kind": changed(zvc1_of(level1), len(zvc1_of(level1)) - 19 - 24, 0xFE),
        "length-field": changed(level0, len(level0) - 20, level0[-20] ^ 0x04),
        "count-field": changed(level0, len(level0) - 12, level0[-12] ^ 0x01),
        "bad-entry-resealed": with_bad_entry(level0),
        "cut-short-level1": level1[:trailer_start(level1)],
        "cut-short-level0": level0[:data_of(level0, 2) + 2],
        # Without a trailer, a first line of no known form.
        "unknown-kind-no-trailer": b"zerva -x0" + level0[9:trailer_start(level0)],
    }
    for name, data in cases.items():
        with open(os.path.join(out, name + ".zrv"), "wb") as f:
            f.write(data)
        print("%s.zrv: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()

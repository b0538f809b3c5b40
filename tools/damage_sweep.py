#!/usr/bin/env python3
"""Damage sweep: archives made by ZERVA_BINARY at levels 0, 1 and 4 of
text, ELF and PE files (and of a directory of them with links, of files
with copies and hard links, stored once as copy entries, and a segmented
archive whose members of level 0, for random bytes, lie beside members of
the archive's level, and one of many files whose header is packed) are damaged once each (a flipped bit, a cut, an
inserted, deleted or repeated run of bytes) in the header, the body or the
trailer (of a segmented archive: its members and its index), then extracted in a fresh directory and tested with -t.  Counts
what must never happen: a wrong file reported good (status 0 with a wrong
or missing file, or an "extracted", "ok" or "identical" line for a wrong
file), a wrong file kept under its final name, anything written beside
the target, crashes, hangs and sanitizer reports.  Examples of each go to
the output directory for replaying.  A tool, not a test: it takes minutes.

usage: tools/damage_sweep.py ZERVA_BINARY [--archives N] [--seed S]
                             [--jobs J] [--timeout SECONDS] [--out DIR]
                             [--corpus DIR]
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUTS = os.path.join(ROOT, "tests", "golden", "inputs")
# Small inputs of each kind; from the corpus, when there, slices of real
# files as well.
GOLDEN_INPUTS = [("text.txt", "text.txt"), ("tool.elf", "tool.elf"), ("prog.exe", "prog.exe")]
CORPUS_SLICES = [("src-sqlite3-pager-btree.c", "pager.c"), ("bin-tar.elf", "tar.elf"), ("exe-7za.exe", "7za.exe")]
SLICE_BYTES = 12000
# The segmented archive: text, random bytes past the smallest stored run
# (1 MiB) and text again in one tar-like file, then more random bytes.
MIXED_OPTIONS = ["--segment-size", "1M"]
RANDOM_BYTES = (1 << 20) + 65536
LEVELS = (0, 1, 4)
MODES = ("flip", "cut", "insert", "delete", "repeat")
REGIONS = ("header", "body", "trailer")
LINE = re.compile(rb"^(-?\d+|dir|link)\t(.*?): (.*)$")
SANITIZER = re.compile(rb"AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|runtime error:")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def input_sets(corpus):
    files = [(name, read(os.path.join(INPUTS, source))) for source, name in GOLDEN_INPUTS]
    if corpus and os.path.isdir(corpus):
        for source, name in CORPUS_SLICES:
            path = os.path.join(corpus, source)
            if os.path.exists(path):
                files.append((name, read(path)[:SLICE_BYTES]))
    # Each file alone, all of them in one archive, and a directory given by
    # name holding some of them, a subdirectory, an empty one and links.
    tree = [("tree/" + name, data) for name, data in files[:2]] + [("tree/sub/" + files[2][0], files[2][1])]
    links = [("tree/link", files[0][0]), ("tree/sub/up", "../.."), ("tree/dangling", "nowhere")]
    # Copies of the same bytes under other names, and a hard link: the
    # archive stores each content once, with copy entries in its trailer.
    copies = files[:2] + [("copy-of-" + files[0][0], files[0][1]), ("dup/" + files[1][0], files[1][1])]
    hard_links = [("hard-" + files[0][0], files[0][0])]
    noise = random.Random(5)
    text = files[0][1]
    mixed = [("mixed.tar", text + noise.randbytes(RANDOM_BYTES) + text[:5000]), ("noise.bin", noise.randbytes(RANDOM_BYTES))]
    # Enough files with long names for a packed segmented header.
    many = [("many-files-whose-names-make-a-packed-header/%03d.txt" % i, text[i * 30:i * 30 + 100]) for i in range(90)]
    return ([([f], [], None, [], []) for f in files] + [(files, [], None, [], []), (tree, links, "tree", [], []),
                                                        (copies, [], None, hard_links, []),
                                                        (mixed, [], None, [], MIXED_OPTIONS),
                                                        (many, [], None, [], MIXED_OPTIONS)])


def make_archive(zerva, level, files, links, directory, hard_links, options):
    work = tempfile.mkdtemp(prefix="sweep-make-")
    try:
        for name, data in files:
            os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for name, target in links:
            os.symlink(target, os.path.join(work, name))
        for name, existing in hard_links:
            os.link(os.path.join(work, existing), os.path.join(work, name))
        if directory:
            os.makedirs(os.path.join(work, directory, "empty"))
        names = [directory] if directory else [n for n, _ in files] + [n for n, _ in hard_links]
        subprocess.run([zerva, "-%d" % level] + options + ["a.zrv"] + names, cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return read(os.path.join(work, "a.zrv"))
    finally:
        shutil.rmtree(work)


def regions_of(archive):
    """[start, end) of the header, the body and the trailer; of a segmented
    archive the header, the members and the index."""
    if archive.startswith(b"zerva segments "):
        # The members begin where the index's lengths say (a packed header's
        # deflate stream may hold 0x1A).
        members = int(archive[:archive.index(b"\r\n")].split(b" ")[-2])
        index = len(archive) - (4 + 16 * members + 8)
        lengths = sum(int.from_bytes(archive[index + 4 + 16 * k:index + 12 + 16 * k], "little") for k in range(members))
        body = index - lengths
        return {"header": (0, body), "body": (body, index), "trailer": (index, len(archive))}
    body = archive.index(b"\x1a") + 1
    length = int.from_bytes(archive[-20:-12], "little")
    if archive[len(archive) - length:len(archive) - length + 7] == b"\xff\xff\xffzvc2":
        trailer = len(archive) - length
    else:
        trailer = len(archive) - 19 - 8 * int.from_bytes(archive[-12:-8], "little")
    return {"header": (0, body), "body": (body, trailer), "trailer": (trailer, len(archive))}


def damage(archive, region, mode, rng):
    start, end = regions_of(archive)[region]
    if end <= start:
        return None, None
    at = rng.randrange(start, end)
    if mode == "flip":
        bit = rng.randrange(8)
        return archive[:at] + bytes([archive[at] ^ (1 << bit)]) + archive[at + 1:], "bit %d of byte %d" % (bit, at)
    if mode == "cut":
        return archive[:at], "cut to %d bytes" % at
    if mode == "insert":
        count = rng.choice((1, 1, 2, 7))
        run = bytes(rng.randrange(256) for _ in range(count))
        return archive[:at] + run + archive[at:], "%d bytes inserted at %d" % (count, at)
    if mode == "delete":
        count = min(rng.choice((1, 1, 2, 7)), end - at)
        return archive[:at] + archive[at + count:], "%d bytes deleted at %d" % (count, at)
    count = min(rng.randrange(1, 17), end - at)
    return archive[:at + count] + archive[at:], "%d bytes at %d repeated" % (count, at)


def unescaped(shown):
    """A stored name as messages show it (\\xHH escapes) back in bytes."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), shown)


def file_lines(out):
    return [m.groups() for m in map(LINE.match, out.split(b"\n")) if m]


def run(zerva, args, cwd, timeout, stdin=None):
    try:
        feed = {"input": stdin} if stdin is not None else {"stdin": subprocess.DEVNULL}
        r = subprocess.run([zerva] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           **feed)
        return r.returncode, r.stdout, r.stderr, False
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", e.stderr or b"", True


def files_under(directory):
    found = {}
    for base, dirs, names in os.walk(directory):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            path = os.path.join(base, name)
            relative = os.path.relpath(path, directory).encode("utf-8", "surrogateescape")
            found[relative] = ("link", os.readlink(path)) if os.path.islink(path) else read(path)
    return found


def judge_extraction(target, status, out, hung, originals, links, findings):
    """Judges what an extraction left in `target` and said; returns, for
    each stored name its line names, whether it was kept wrong."""
    on_disk = files_under(target)
    on_disk.pop(b"a.zrv", None)
    contents = set(originals.values())
    right = {}  # name -> whether what is there is the stored file
    for name, data in on_disk.items():
        if isinstance(data, tuple):
            if links.get(name) != data[1].encode("utf-8", "surrogateescape"):
                findings["wrong links kept"] += 1
                right[name] = False
            continue
        if originals.get(name) == data:
            right[name] = True
        elif name not in originals and data in contents:
            findings["right bytes kept under a damaged name"] += 1
            right[name] = True
        else:
            findings["wrong files kept under a final name"] += 1
            right[name] = False
    if status == 0 and not hung and (len(on_disk) != len(originals) + len(links) or not all(right.values())):
        findings["wrong files reported good"] += 1  # status 0 with a wrong or missing file
    # A line that calls a file good whose bytes are wrong.
    wrong_at = []
    for size, shown, verdict in file_lines(out):
        name = unescaped(shown)
        wrong_at.append(verdict.startswith(b"extracted") and not right.get(name, False))
        if verdict.rstrip() == b"extracted" and not right.get(name, False) and size not in (b"dir", b"link"):
            findings["wrong files reported good"] += 1
    return wrong_at


def judge(zerva, archive, originals, links, timeout):
    """Extracts (from the file, and from a pipe) and tests one damaged
    archive; returns the findings."""
    findings = collections.Counter()
    parent = tempfile.mkdtemp(prefix="sweep-run-")
    try:
        target, piped = os.path.join(parent, "target"), os.path.join(parent, "piped")
        os.mkdir(target)
        os.mkdir(piped)
        with open(os.path.join(target, "a.zrv"), "wb") as f:
            f.write(archive)
        status, out, err, hung = run(zerva, ["a.zrv"], target, timeout)
        tstatus, tout, terr, thung = run(zerva, ["-t", "a.zrv"], target, timeout)
        pstatus, pout, perr, phung = run(zerva, ["-"], piped, timeout, archive)
        for s, e, h in ((status, err, hung), (tstatus, terr, thung), (pstatus, perr, phung)):
            if h:
                findings["hangs"] += 1
            elif s not in (0, 1):
                findings["crashes"] += 1
            if SANITIZER.search(e):
                findings["sanitizer reports"] += 1
        if sorted(os.listdir(parent)) != ["piped", "target"]:
            findings["written beside the target"] += 1
        wrong_at = judge_extraction(target, status, out, hung, originals, links, findings)
        judge_extraction(piped, pstatus, pout, phung, originals, links, findings)
        # -t lines are judged by the extraction's file of the same place.
        tested = file_lines(tout)
        if len(tested) == len(wrong_at):
            for (size, shown, verdict), wrong in zip(tested, wrong_at):
                if wrong and verdict in (b"ok", b"ok, not checked") and size not in (b"dir", b"link"):
                    findings["wrong files reported good"] += 1
    finally:
        shutil.rmtree(parent, ignore_errors=True)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zerva")
    parser.add_argument("--archives", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=24)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--out", default="sweep-findings")
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    options = parser.parse_args()
    zerva = os.path.abspath(options.zerva)
    rng = random.Random(options.seed)

    bases = []
    for level in LEVELS:
        for files, links, directory, hard_links, segmented in input_sets(options.corpus):
            archive = make_archive(zerva, level, files, links, directory, hard_links, segmented)
            contents = dict(files)
            files = files + [(name, contents[existing]) for name, existing in hard_links]
            bases.append((level, dict((n.encode(), d) for n, d in files),
                          dict((n.encode(), t.encode()) for n, t in links), archive))
    jobs = []
    for i in range(options.archives):
        level, originals, links, archive = bases[i % len(bases)]
        region, mode = REGIONS[(i // len(bases)) % 3], MODES[rng.randrange(len(MODES))]
        damaged, what = damage(archive, region, mode, rng)
        if damaged is not None:
            jobs.append((level, region, mode, what, originals, links, damaged))

    totals = collections.Counter()
    tried = collections.Counter()
    by_place = collections.Counter()
    os.makedirs(options.out, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        futures = {pool.submit(judge, zerva, job[6], job[4], job[5], options.timeout): job for job in jobs}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            level, region, mode, what, originals, links, damaged = futures[future]
            findings = future.result()
            totals["archives tried"] += 1
            tried[(level, region, mode)] += 1
            totals.update(findings)
            for finding, count in findings.items():
                by_place[(finding, level, region, mode)] += count
                if finding != "right bytes kept under a damaged name":
                    name = "%s-level%d-%s-%s-%d.zrv" % (finding.replace(" ", "-"), level, region, mode, done)
                    with open(os.path.join(options.out, name), "wb") as f:
                        f.write(damaged)
                    print("%s: level %d, %s, %s" % (finding, level, region, what), file=sys.stderr)
            if done % 250 == 0:
                print("%d of %d archives" % (done, len(jobs)), file=sys.stderr)
    for key in ("archives tried", "wrong files reported good", "wrong files kept under a final name", "wrong links kept",
                "written beside the target", "crashes", "hangs", "sanitizer reports",
                "right bytes kept under a damaged name"):
        print("%-40s %d" % (key, totals[key]))
    for level in LEVELS:
        print("level %d: " % level + ", ".join(
            "%s %d" % (region, sum(n for (l, r, m), n in tried.items() if l == level and r == region))
            for region in REGIONS) + "; " + ", ".join(
            "%s %d" % (mode, sum(n for (l, r, m), n in tried.items() if l == level and m == mode)) for mode in MODES))
    for (finding, level, region, mode), count in sorted(by_place.items()):
        print("  %s: level %d, %s, %s: %d" % (finding, level, region, mode, count))


if __name__ == "__main__":
    main()

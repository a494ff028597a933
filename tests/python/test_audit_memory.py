"""Reading the log takes memory bounded by the result, not by the day file:
a bounded read of a large day adds no more than one of a small day."""
import hashlib
import os
import subprocess
import sys

import pytest

GENESIS = "sha256:" + "0" * 64
RECEIPT = ('{"action":{"params":{"path":"/data/%d.csv"},"params_hash":"","target":"",'
           '"tool":"read_file","transport":"stdio"},"id":"rec_%d","nonce":"rnd_0",'
           '"sig":"ed25519:' + "A" * 86 + '==","signer":{"name":"agent","owner":"",'
           '"pubkey":"ed25519:k"},"ts":"%sZ","v":1}')

READS = ["query(limit=1)", "query(since=last)", "verify_signatures(limit=10)", "verify_chain"]

# Runs one read on a day in a fresh process, after the same read on a tiny
# day has settled what the module allocates once, and prints the peak memory
# that it added (kB). A fresh process: memory that an earlier read freed but
# the allocator kept would hide what a later one takes. Mapped file pages
# would count too, but the log reads files into its own buffers.
CHILD = r"""
import datetime, sys
import tovrin_auth as t

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key))

which, home, tiny, last = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
since = datetime.datetime.fromisoformat(last).replace(tzinfo=datetime.timezone.utc)
read = [lambda d: t.audit_query(d, limit=1),
        lambda d: t.audit_query(d, since=since),
        lambda d: t.audit_verify_signatures(d, limit=10),
        lambda d: t.audit_verify_chain(d)][which]
read(tiny)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from what is in use now
before = status("VmRSS")
result = read(home)
print(status("VmHWM") - before)
"""


def stamp(i):
    """The time of record `i`, one millisecond after the one before it."""
    return "2024-01-01T%02d:%02d:%02d.%03d" % (i // 3600000, i // 60000 % 60, i // 1000 % 60,
                                              i % 1000)


def write_day(home, records):
    """A valid chained day of `records` records, written directly; returns
    its size."""
    os.makedirs(os.path.join(home, "audit"))
    lines, prev = [], GENESIS
    for i in range(records):
        receipt = RECEIPT % (i, i, stamp(i))
        text = '{"prev_hash":"%s","receipt":%s}' % (prev, receipt)
        digest = "sha256:" + hashlib.sha256(text.encode()).hexdigest()
        lines.append('{"receipt":%s,"prev_hash":"%s","record_hash":"%s"}\n' % (receipt, prev, digest))
        prev = digest
    path = os.path.join(home, "audit", "2024-01-01.jsonl")
    with open(path, "w") as f:
        f.writelines(lines)
    return os.path.getsize(path)


def added_kib(home, tiny, records):
    # The since bound is the last record's time: the read takes that one.
    return [int(subprocess.run([sys.executable, "-c", CHILD, str(which), home, tiny,
                                stamp(records - 1)], capture_output=True, text=True,
                               check=True).stdout)
            for which in range(len(READS))]


@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs Linux /proc")
def test_bounded_reads_do_not_grow_with_the_day(tmp_path):
    write_day(str(tmp_path / "tiny"), 10)
    small_size = write_day(str(tmp_path / "small"), 2_000)
    large_size = write_day(str(tmp_path / "large"), 40_000)
    small = added_kib(str(tmp_path / "small"), str(tmp_path / "tiny"), 2_000)
    large = added_kib(str(tmp_path / "large"), str(tmp_path / "tiny"), 40_000)
    grown = large_size - small_size
    for name, s, l in zip(READS, small, large):
        # Reading the whole day into memory would add `grown` bytes and more.
        assert (l - s) * 1024 < grown / 20, (name, s, l, grown)
        assert l * 1024 < large_size / 10, (name, l, large_size)

"""Benchmarks of tovrin_auth against its peers, as ratios.

Every pair is measured side by side in one run: rounds alternate which side
goes first, each round times a batch of calls on both sides, and the table
shows per-call medians and the median of the per-round ratios. Absolute times
on a shared machine wander; the ratios are what the goals are about.

    build/venv-python3/bin/python bench/bench.py [--quick] [--readme]
"""

import argparse
import base64
import gc
import json
import multiprocessing
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import nacl.signing
import rfc8785
from argon2.low_level import Type, hash_secret_raw

import tovrin_auth as tv

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LOG_RECORDS = 100_000


def timed(fn, n):
    t0 = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t0) / n


def side_by_side(ours, theirs, n, rounds):
    """Per-call medians of both sides and the median of per-round ratios
    ours/theirs. `n` calls per side per round; the first side alternates."""
    a, b, r = [], [], []
    ours(), theirs()  # warm caches and lazy imports
    for i in range(rounds):
        gc.collect()
        if i % 2:
            tb = timed(theirs, n)
            ta = timed(ours, n)
        else:
            ta = timed(ours, n)
            tb = timed(theirs, n)
        a.append(ta), b.append(tb), r.append(ta / tb)
    return statistics.median(a), statistics.median(b), statistics.median(r)


class Table:
    def __init__(self):
        self.rows = []

    def at_most(self, what, peer_name, ours, theirs, ratio, goal):
        """Ours may take at most `goal` times the peer's time."""
        self.rows.append((what, peer_name, ours, theirs, f"{ratio:.2f}x the time",
                          f"≤ {goal:.2f}x", ratio <= goal))
        self._echo()

    def faster(self, what, peer_name, ours, theirs, ratio, goal):
        """Ours must be at least `goal` times faster; `ratio` is ours/peer."""
        speedup = 1 / ratio
        self.rows.append((what, peer_name, ours, theirs, f"{speedup:.1f}x faster",
                          f"≥ {goal:g}x faster", speedup >= goal))
        self._echo()

    def share(self, what, peer_name, ours, theirs, goal):
        """Ours (bytes) may be at most `goal` of the peer's (bytes)."""
        ratio = ours / theirs
        self.rows.append((what, peer_name, fmt_bytes(ours), fmt_bytes(theirs),
                          f"{ratio:.3f}x its size", f"≤ {goal:.2f}x", ratio <= goal))
        self._echo()

    def throughput(self, what, peer_name, ours, theirs, gain, goal):
        self.rows.append((what, peer_name, ours, theirs, f"{gain:.2f}x the throughput",
                          f"≥ {goal:.2f}x", gain >= goal))
        self._echo()

    def _echo(self):
        row = self.rows[-1]
        print(f"  {row[0]} vs {row[1]}: {row[4]} (goal {row[5]}) "
              f"{'met' if row[6] else 'MISSED'}", file=sys.stderr, flush=True)

    HEADER = ["| operation | against | ours | peer | ratio | goal | met |",
              "|---|---|---:|---:|---:|---|---|"]

    @staticmethod
    def _line(row):
        what, peer_name, ours, theirs, ratio, goal, met = row
        return (f"| {what} | {peer_name} | {fmt(ours)} | {fmt(theirs)} | {ratio} "
                f"| {goal} | {'yes' if met else '**no**'} |")

    def markdown(self):
        return "\n".join(self.HEADER + [self._line(row) for row in self.rows])

    def merged_into(self, table_md):
        """An earlier table with this run's rows in place of the rows of the
        same operation and peer; rows new to it go last."""
        fresh = {row[:2]: self._line(row) for row in self.rows}
        out = []
        for line in table_md.strip().splitlines()[len(self.HEADER):]:
            cells = tuple(c.strip() for c in line.strip("|").split("|")[:2])
            out.append(fresh.pop(cells, line))
        return "\n".join(self.HEADER + out + list(fresh.values()))


def fmt(seconds):
    if isinstance(seconds, str):
        return seconds
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def fmt_bytes(n):
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return f"{n / scale:.3g} {unit}"
    return f"{n} B"


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (f"{os.cpu_count()} logical CPUs ({len(os.sched_getaffinity(0))} usable), {model}; "
            f"{platform.python_implementation()} {platform.python_version()}; "
            f"{platform.system()} {platform.release()}; load average at the start "
            f"{os.getloadavg()[0]:.1f} (the machine is shared)")


# ---- fixtures ----------------------------------------------------------------

PARAMS = {"path": "/srv/data/report-2024.csv", "mode": "r", "limit": 500,
          "filters": [{"col": "region", "eq": "emea"}, {"col": "year", "ge": 2020}]}


def make_action():
    return tv.Action("read_file", PARAMS, target="fs://srv", transport="stdio", session="s-1")


def payload_of(receipt):
    """The canonical bytes that a plain receipt's signature covers."""
    as_dict = json.loads(receipt.to_json())
    body = {k: as_dict[k] for k in ("v", "action", "signer", "ts", "nonce")}
    return rfc8785.dumps(body)


def signature_of(receipt):
    return base64.b64decode(receipt.sig[len("ed25519:"):])


# ---- signing and verification -------------------------------------------------

def bench_receipts(table, q):
    if not hasattr(tv, "sign"):
        print("  skipped: this build has no signing functions", file=sys.stderr)
        return
    kp = tv.generate_keypair()
    action = make_action()
    action_dict = {"tool": "read_file", "params": PARAMS, "target": "fs://srv",
                   "transport": "stdio", "session": "s-1"}
    receipt = tv.sign(kp.secret_key, action, "bench-agent", "ops")
    text = receipt.to_json()
    payload, sig = payload_of(receipt), signature_of(receipt)

    # Both sides do the same work: each checks the other's output.
    mine = peer.sign(kp.secret_key, action_dict, "bench-agent", "ops")
    assert tv.verify_any(json.dumps(mine), kp.public_key)
    assert peer.verify(json.loads(text), kp.public_key)
    assert peer.verify_any(text, kp.public_key)
    nacl.signing.VerifyKey(base64.b64decode(kp.public_key)).verify(payload, sig)

    def nacl_sign():
        nacl.signing.SigningKey(base64.b64decode(kp.secret_key)[:32]).sign(payload)

    def nacl_verify():
        nacl.signing.VerifyKey(base64.b64decode(kp.public_key)).verify(payload, sig)

    ours_sign = lambda: tv.sign(kp.secret_key, action, "bench-agent", "ops")  # noqa: E731
    ours_verify = lambda: tv.verify(receipt, kp.public_key)  # noqa: E731
    ours_verify_any = lambda: tv.verify_any(text, kp.public_key)  # noqa: E731

    n, rounds = (200, 7) if q else (1000, 15)
    floor = "PyNaCl, same bytes, key from text per call"
    table.at_most("`sign`", floor, *side_by_side(ours_sign, nacl_sign, n, rounds), 1.3)
    table.at_most("`verify`", floor, *side_by_side(ours_verify, nacl_verify, n, rounds), 1.25)
    table.at_most("`verify_any`", floor,
                  *side_by_side(ours_verify_any, nacl_verify, n, rounds), 1.25)

    pure = "pure Python (cryptography + rfc8785)"
    n, rounds = (100, 5) if q else (300, 9)
    table.faster("`sign`", pure, *side_by_side(
        ours_sign, lambda: peer.sign(kp.secret_key, action_dict, "bench-agent", "ops"),
        n, rounds), 3)
    receipt_dict = json.loads(text)
    table.faster("`verify`", pure, *side_by_side(
        ours_verify, lambda: peer.verify(receipt_dict, kp.public_key), n, rounds), 3)
    table.faster("`verify_any`", pure, *side_by_side(
        ours_verify_any, lambda: peer.verify_any(text, kp.public_key), n, rounds), 3)

    # Two threads verifying at once against one thread doing their total.
    per_thread = 500 if q else 2000

    # `count` workers verifying together, started at once behind a barrier;
    # threads share the interpreter, processes (the peer row) share nothing.
    def run_workers(count, make_barrier, make_worker):
        barrier = make_barrier(count + 1)

        def work():
            barrier.wait()
            for _ in range(per_thread * 2 // count):
                tv.verify(receipt, kp.public_key)

        workers = [make_worker(target=work) for _ in range(count)]
        for w in workers:
            w.start()
        barrier.wait()
        t0 = time.perf_counter()
        for w in workers:
            w.join()
        return time.perf_counter() - t0

    def run_threads(count):
        return run_workers(count, threading.Barrier, threading.Thread)

    def run_processes(count):
        ctx = multiprocessing.get_context("fork")
        return run_workers(count, ctx.Barrier, ctx.Process)

    one, two, gains, two_procs, vs_procs = [], [], [], [], []
    for i in range(5 if q else 9):
        runs = [(0, lambda: run_threads(1)), (1, lambda: run_threads(2)),
                (2, lambda: run_processes(2))]
        if i % 2:
            runs.reverse()
        got = dict((k, fn()) for k, fn in runs)
        one.append(got[0]), two.append(got[1]), two_procs.append(got[2])
        gains.append(got[0] / got[1]), vs_procs.append(got[2] / got[1])
    goal = 1.8 if len(os.sched_getaffinity(0)) >= 2 else 0.9
    table.throughput("`verify` from 2 threads", "1 thread, same total",
                     f"{2 * per_thread / statistics.median(two):,.0f}/s",
                     f"{2 * per_thread / statistics.median(one):,.0f}/s",
                     statistics.median(gains), goal)
    table.throughput("`verify` from 2 threads", "2 processes, same total",
                     f"{2 * per_thread / statistics.median(two):,.0f}/s",
                     f"{2 * per_thread / statistics.median(two_procs):,.0f}/s",
                     statistics.median(vs_procs), 0.9)


# ---- key store ------------------------------------------------------------------

def bench_keystore(table, q):
    work = tempfile.mkdtemp(prefix="tovrin-bench-keys-")
    counter = iter(range(10**9))
    salt = os.urandom(16)
    try:
        def ours():
            tv.generate_and_save(work, f"k{next(counter)}", None, "correct horse")

        def argon2():
            hash_secret_raw(b"correct horse", salt, time_cost=3, memory_cost=65536,
                            parallelism=1, hash_len=32, type=Type.ID)

        table.at_most("`generate_and_save` with passphrase", "argon2-cffi, t=3 m=64 MiB p=1",
                      *side_by_side(ours, argon2, 1, 5 if q else 11), 1.1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- audit log ------------------------------------------------------------------

def build_log(data_dir, records, distinct):
    """A valid chained log of `records` records, appended through the core;
    `distinct` signed receipts are cycled (each append chains anew). The
    receipts come from the pure-Python signer, which the receipt benchmarks
    show to be byte-compatible."""
    key = nacl.signing.SigningKey.generate()
    secret = base64.b64encode(bytes(key) + bytes(key.verify_key)).decode()
    receipts = []
    for i in range(distinct):
        action = {"tool": ["read_file", "write_file", "http_get", "sql"][i % 4],
                  "params": {"i": i, "path": f"/data/{i}.csv", "opts": {"n": i % 7}}}
        signed = peer.sign(secret, action, f"agent-{i % 5}", "ops")
        receipts.append(tv.Receipt.from_json(json.dumps(signed)))
    for i in range(records):
        tv.audit_append(data_dir, receipts[i % distinct])
    return receipts


# One read in a fresh process (memory that an earlier read freed but the
# allocator kept would hide what a later one takes), after the same read of a
# tiny log has settled what the module allocates once. Prints the peak
# resident memory that the read added, in kB: the peak is reset just before
# it. The log reads day files into its own buffers and never maps them, so
# this counts allocated memory and no page cache.
PEAK_CHILD = r"""
import sys
import tovrin_auth as t

def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key))

read = {"query": lambda d: t.audit_query(d, limit=1),
        "chain": lambda d: t.audit_verify_chain(d)}[sys.argv[1]]
read(sys.argv[3])
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
result = read(sys.argv[2])
print(status("VmHWM") - before)
"""


def peak_added(read, data_dir, tiny_dir):
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, read, data_dir, tiny_dir],
                         capture_output=True, text=True, check=True).stdout
    return int(out) * 1024


def bench_audit(table, q):
    root = tempfile.mkdtemp(prefix="tovrin-bench-audit-")
    try:
        big = os.path.join(root, "big")
        records = 20_000 if q else LOG_RECORDS
        t0 = time.perf_counter()
        receipts = build_log(big, records, 1000)
        print(f"  built a {records:,}-record log in {time.perf_counter() - t0:.1f} s",
              file=sys.stderr)
        status = tv.audit_verify_chain(big)
        assert status.valid and status.total_records == records, status
        assert peer.verify_chain(big) == (records, True)

        label = f"{records // 1000}k records"
        rounds = 3 if q else 5
        table.faster(f"`audit_verify_chain`, {label}", "pure Python walk (json, hashlib, rfc8785)",
                     *side_by_side(lambda: tv.audit_verify_chain(big),
                                   lambda: peer.verify_chain(big), 1, rounds), 10)
        assert len(tv.audit_query(big)) == len(peer.query(big)) == records
        table.faster(f"`audit_query`, {label}", "pure Python walk (json)",
                     *side_by_side(lambda: tv.audit_query(big), lambda: peer.query(big),
                                   1, rounds), 10)
        assert (len(tv.audit_query(big, signer="agent-1"))
                == len(peer.query(big, signer="agent-1")))
        table.faster(f"`audit_query(signer=...)`, {label}", "pure Python walk (json)",
                     *side_by_side(lambda: tv.audit_query(big, signer="agent-1"),
                                   lambda: peer.query(big, signer="agent-1"), 1, rounds), 10)

        # Memory of bounded reads against the size of the day they read.
        if os.path.exists("/proc/self/clear_refs"):
            tiny = os.path.join(root, "tiny")
            for r in receipts[:2]:
                tv.audit_append(tiny, r)
            day = max((os.path.join(big, "audit", n) for n in os.listdir(os.path.join(big, "audit"))
                       if n.endswith(".jsonl")), key=os.path.getsize)
            size = os.path.getsize(day)
            label_day = f"a {records // 1000}k-record day"
            table.share(f"`audit_query(limit=1)`, peak memory added, {label_day}", "the day file",
                        peak_added("query", big, tiny), size, 0.1)
            table.share(f"`audit_verify_chain`, peak memory added, {label_day}", "the day file",
                        peak_added("chain", big, tiny), size, 0.1)

        # Signature checks: a smaller log, per record against bare PyNaCl.
        small = os.path.join(root, "small")
        n_sig = 500 if q else len(receipts)
        for r in receipts[:n_sig]:
            tv.audit_append(small, r)
        checks = []
        for r in receipts[:n_sig]:
            pub = base64.b64decode(r.signer.pubkey[len("ed25519:"):])
            checks.append((pub, payload_of(r), signature_of(r)))
        result = tv.audit_verify_signatures(small)
        assert result.total == result.valid == n_sig, result

        def nacl_all():
            for pub, payload, sig in checks:
                nacl.signing.VerifyKey(pub).verify(payload, sig)

        a, b, ratio = side_by_side(lambda: tv.audit_verify_signatures(small), nacl_all,
                                   1, 5 if q else 9)
        table.at_most("`audit_verify_signatures`, per record", "PyNaCl verify per record",
                      a / n_sig, b / n_sig, ratio, 1.3)

        # Append: an empty day against a day holding the big log.
        n = 50 if q else 200
        empties = []

        def to_empty():
            fresh = tempfile.mkdtemp(dir=root)
            empties.append(fresh)
            for r in receipts[:n]:
                tv.audit_append(fresh, r)

        def to_big():
            for r in receipts[:n]:
                tv.audit_append(big, r)

        a, b, ratio = side_by_side(to_big, to_empty, 1, 5 if q else 11)
        table.at_most(f"`audit_append` to a day of {label}", "to an empty day",
                      a / n, b / n, ratio, 1.5)
        assert tv.audit_verify_chain(big).valid
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- value conversion --------------------------------------------------------------

def bench_convert(table, q):
    keys = [f"key-{i:06d}" for i in range(100_000)]
    random.Random(12).shuffle(keys)
    d = {k: i for i, k in enumerate(keys)}
    # Both sides order the same members.
    assert json.dumps(tv.Action("t", d).params) == json.dumps(d, sort_keys=True)
    table.at_most("`Action(tool, d)`, 100k-key dict in random order",
                  "`json.dumps(d, sort_keys=True)`",
                  *side_by_side(lambda: tv.Action("t", d), lambda: json.dumps(d, sort_keys=True),
                                1, 5 if q else 11), 1.0)


README_BEGIN = "<!-- table begins -->"
README_END = "<!-- table ends -->"


GROUPS = (("receipts", bench_receipts), ("keystore", bench_keystore), ("audit", bench_audit),
          ("convert", bench_convert))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer rounds and a 20k-record log")
    ap.add_argument("--readme", action="store_true",
                    help="also write the table into bench/README.md")
    ap.add_argument("--only", choices=[name for name, _ in GROUPS], action="append",
                    help="run these groups only; --readme then replaces just their rows")
    args = ap.parse_args()
    table = Table()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    for name, fn in GROUPS:
        if not args.only or name in args.only:
            print(f"== {name}", file=sys.stderr, flush=True)
            fn(table, args.quick)
    run = (f"{started}{' (--quick)' if args.quick else ''} on {machine()}; "
           f"tovrin_auth {tv.__version__}.")
    print(f"Run {run}\n\n{table.markdown()}")
    if args.readme:
        path = os.path.join(HERE, "README.md")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        head, rest = text.split(README_BEGIN, 1)
        old, tail = rest.split(README_END, 1)
        if args.only:
            # Notes of earlier runs stay, but one of these same groups.
            note = f"Rows of {', '.join(args.only)} rerun "
            notes, _, old_table = old.strip().partition("\n\n| ")
            kept = [n for n in notes.split("\n\n") if not n.startswith(note)]
            block = "\n\n".join(kept + [note + run, table.merged_into("| " + old_table)])
        else:
            block = f"Run {run}\n\n{table.markdown()}"
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"{head}{README_BEGIN}\n{block}\n{README_END}{tail}")


if __name__ == "__main__":
    main()

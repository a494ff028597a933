import datetime as dt
import fcntl
import json
import math
import os
import pathlib
import threading

import pytest

import tovrin_auth
from exports import AUDIT_FUNCTIONS
from tovrin_auth import (AuditRecord, CanonicalizeError, ChainStatus,
                         CompoundReceipt, CorruptedRecordError, Receipt, TovrinIOError,
                         VerifyResult)
from tovrin_auth import (audit_append, audit_query, audit_verify_chain, audit_verify_signatures,
                         generate_and_save, load_verifying_key)

GENESIS = "sha256:" + "0" * 64
UTC = dt.timezone.utc
FAKE_SIG = "ed25519:" + "A" * 86 + "=="
FILTERED = [audit_query, audit_verify_signatures]


def stamp(when):
    return when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (when.microsecond // 1000)


def receipt(ts, tool="t", name="agent", rid="rec_1", pubkey="ed25519:k", v=1, params=None,
            sig=FAKE_SIG):
    """A receipt from hand-written JSON; its signature does not verify."""
    if isinstance(ts, dt.datetime):
        ts = stamp(ts)
    action = {"tool": tool, "params": params, "params_hash": "", "target": "", "transport": "stdio"}
    signer = {"pubkey": pubkey, "name": name, "owner": ""}
    return Receipt.from_json(json.dumps({"v": v, "id": rid, "action": action, "signer": signer,
                                         "ts": ts, "nonce": "rnd_0", "sig": sig}))


class Since:
    """A stand-in for an aware datetime whose timestamp() returns `t`."""
    tzinfo = UTC

    def __init__(self, t):
        self.t = t

    def timestamp(self):
        return self.t


@pytest.fixture
def home(tmp_path):
    return str(tmp_path)


def log(home, *stamps, **fields):
    for i, ts in enumerate(stamps):
        audit_append(home, receipt(ts, rid="rec_%d" % i, **fields))


def ids(records):
    return [r.receipt["id"] for r in records]


def test_registered_last_with_signatures():
    names = tovrin_auth._tovrin.__all__
    assert names[-len(AUDIT_FUNCTIONS):] == AUDIT_FUNCTIONS
    filters = "(dir, *, since=None, tool=None, signer=None, limit=None)"
    sigs = {"audit_append": "(dir, receipt)", "audit_query": filters,
            "audit_verify_chain": "(dir)", "audit_verify_signatures": filters}
    for name in AUDIT_FUNCTIONS:
        assert getattr(tovrin_auth, name).__text_signature__ == sigs[name]


def test_append_chains_records_and_query_reads_them_back(home):
    assert audit_query(home) == []  # no audit directory
    r = receipt("2024-03-01T10:00:00.000Z", params={"b": 1, "a": [True, None]})
    first = audit_append(home, r)
    assert type(first) is AuditRecord
    assert first.prev_hash == GENESIS and first.record_hash.startswith("sha256:")
    assert first.receipt == json.loads(r.to_json())
    assert list(first.receipt) == sorted(first.receipt)
    second = audit_append(dir=home, receipt=receipt("2024-03-02T00:00:00.000+05:00", rid="rec_2"))
    assert second.prev_hash == first.record_hash
    assert sorted(os.listdir(os.path.join(home, "audit"))) == [
        "2024-03-01.jsonl", "2024-03-01.jsonl.lock", "2024-03-02.jsonl", "2024-03-02.jsonl.lock"]
    records = audit_query(home)
    assert [(x.prev_hash, x.record_hash) for x in records] == \
        [(first.prev_hash, first.record_hash), (second.prev_hash, second.record_hash)]
    assert ids(records) == ["rec_1", "rec_2"]


@pytest.mark.parametrize("make, message", [
    # Read as a Receipt, a v 2 text has no ts_request for its version.
    (lambda: receipt("2024-01-01T00:00:00.000Z", v=2), "missing timestamp field"),
    (lambda: receipt("yesterday"), "invalid timestamp: input contains invalid characters"),
])
def test_append_refuses_receipts_without_a_usable_time(home, make, message):
    with pytest.raises(CorruptedRecordError) as e:
        audit_append(home, make())
    assert e.value.args == (message,)
    assert not os.path.exists(os.path.join(home, "audit", "2024-01-01.jsonl"))


def test_append_refuses_values_without_canonical_form(home):
    with pytest.raises(CanonicalizeError) as e:
        audit_append(home, receipt("2024-01-01T00:00:00.000Z", params=2 ** 53))
    assert e.value.args == ("u64 must be less than JSON max safe integer",)


COMPOUND = json.dumps({"v": 2, "id": "rec_c", "action": {"tool": "t", "params": None,
                       "params_hash": "", "target": "", "transport": "stdio"},
                       "response": {"content_hash": "sha256:x"},
                       "signer": {"pubkey": "p", "name": "n", "owner": ""},
                       "ts_request": "2024-01-01T00:00:00.000Z",
                       "ts_response": "2024-01-01T00:00:00.000Z", "nonce": "n", "sig": "s"})


@pytest.mark.parametrize("value, type_name", [
    (CompoundReceipt.from_json(COMPOUND), "CompoundReceipt"),
    (json.loads(COMPOUND), "dict"),
    (COMPOUND, "str"),
    (None, "NoneType"),
])
def test_append_takes_plain_receipts_only(home, value, type_name):
    with pytest.raises(TypeError) as e:
        audit_append(home, value)
    assert str(e.value) == \
        "argument 'receipt': '%s' object cannot be converted to 'Receipt'" % type_name
    assert not os.path.exists(os.path.join(home, "audit"))


def test_filters(home):
    log(home, "2024-01-01T00:00:00.000Z", "2024-01-02T00:00:00.000Z", "2024-01-03T00:00:00.000Z",
        tool="fs.read", name="alice")
    audit_append(home, receipt("2024-01-04T00:00:00.000Z", tool="net", name="bob", rid="rec_b"))
    cases = [
        ({}, ["rec_0", "rec_1", "rec_2", "rec_b"]),
        ({"tool": "read"}, ["rec_0", "rec_1", "rec_2"]),  # part of the name suffices
        ({"tool": "net", "signer": "alice"}, []),
        ({"signer": "bob"}, ["rec_b"]),
        ({"signer": "ali"}, []),  # the signer name must match whole
        ({"limit": 2}, ["rec_2", "rec_b"]),  # the newest
        ({"limit": True}, ["rec_b"]),
        ({"limit": 0}, []),
        ({"limit": 2 ** 64 - 1}, ["rec_0", "rec_1", "rec_2", "rec_b"]),
        ({"limit": None, "tool": None, "signer": None, "since": None},
         ["rec_0", "rec_1", "rec_2", "rec_b"]),
        ({"since": dt.datetime(2024, 1, 2, tzinfo=UTC)}, ["rec_1", "rec_2", "rec_b"]),
        ({"since": dt.datetime(2024, 1, 2, 0, 0, 0, 1, tzinfo=UTC)}, ["rec_2", "rec_b"]),
        ({"since": dt.datetime(2024, 1, 2, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))},
         ["rec_1", "rec_2", "rec_b"]),
        ({"since": dt.datetime(2024, 1, 3, tzinfo=UTC), "tool": "fs"}, ["rec_2"]),
    ]
    for kwargs, expected in cases:
        assert ids(audit_query(home, **kwargs)) == expected, kwargs
        result = audit_verify_signatures(home, **kwargs)
        assert (result.total, result.valid) == (len(expected), 0), kwargs
        assert [f.receipt_id for f in result.failures] == expected


def test_empty_tool_is_a_filter(home):
    log(home, "2024-01-01T00:00:00.000Z")
    # A line whose receipt names no tool: only an absent tool filter takes it.
    line = {"receipt": {"v": 1, "id": "rec_x", "ts": "2024-01-01T00:00:01.000Z"},
            "prev_hash": GENESIS, "record_hash": GENESIS}
    with open(os.path.join(home, "audit", "2024-01-01.jsonl"), "a") as f:
        f.write(json.dumps(line) + "\n")
    assert ids(audit_query(home)) == ["rec_0", "rec_x"]
    assert ids(audit_query(home, tool="")) == ["rec_0"]


def test_since_durations_count_back_from_now(home):
    now = dt.datetime.now(UTC)
    log(home, now - dt.timedelta(days=3), now - dt.timedelta(hours=2),
        now - dt.timedelta(minutes=1))
    for since, expected in [("24h", ["rec_1", "rec_2"]), ("1h", ["rec_2"]), (" 7d ", ["rec_0",
                            "rec_1", "rec_2"]), ("0h", [])]:
        assert ids(audit_query(home, since=since)) == expected, since
        assert audit_verify_signatures(home, since=since).total == len(expected)


@pytest.mark.parametrize("t, inside, outside", [
    # Before 1970 with a fraction: -2 s and 500,000,000 ns.
    (-1.5, "1969-12-31T23:59:58.500Z", "1969-12-31T23:59:58.499Z"),
    (0.25, "1970-01-01T00:00:00.250Z", "1970-01-01T00:00:00.249Z"),
    (86400, "1970-01-02T00:00:00.000Z", "1970-01-01T23:59:59.999Z"),
    # NaN bounds at the epoch.
    (math.nan, "1970-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z"),
    # A fraction that rounds up to a whole second carries into it.
    (-1e-17, "1970-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z"),
])
def test_since_timestamp_splitting(home, t, inside, outside):
    audit_append(home, receipt(outside, rid="out"))
    audit_append(home, receipt(inside, rid="in"))
    assert ids(audit_query(home, since=Since(t))) == ["in"]
    assert [f.receipt_id for f in audit_verify_signatures(home, since=Since(t)).failures] == ["in"]


class Boom(Exception):
    pass


class RaisingTz:
    @property
    def tzinfo(self):
        raise Boom("tzinfo")


class RaisingStamp:
    tzinfo = UTC

    def timestamp(self):
        raise Boom("timestamp")


class Naive:
    tzinfo = None

    def timestamp(self):
        raise AssertionError("not called")


@pytest.mark.parametrize("fn", FILTERED)
@pytest.mark.parametrize("since, error, message", [
    (dt.datetime(2024, 1, 1), ValueError, "since must be a timezone-aware datetime"),
    (Naive(), ValueError, "since must be a timezone-aware datetime"),
    (dt.date(2024, 1, 1), AttributeError, None),
    (5, AttributeError, None),
    (1.5, AttributeError, None),
    (b"24h", AttributeError, None),
    (RaisingTz(), Boom, "tzinfo"),
    (RaisingStamp(), Boom, "timestamp"),
    (Since("1"), TypeError, None),
    (Since(math.inf), ValueError, "invalid timestamp: inf"),
    (Since(-math.inf), ValueError, "invalid timestamp: -inf"),
    (Since(1e20), ValueError, "invalid timestamp: 100000000000000000000"),
    (Since(-1e300), ValueError, "invalid timestamp: -1" + "0" * 300),
    (Since(8.3e12 + 0.5), ValueError, "invalid timestamp: 8300000000000.5"),
    (Since(2 ** 70), ValueError, "invalid timestamp: 1180591620717411300000"),
    (Since(10 ** 400), OverflowError, None),
    ("", CorruptedRecordError, "invalid duration: '' (use e.g. 24h, 7d)"),
    ("5", CorruptedRecordError, "invalid duration: '5' (use e.g. 24h, 7d)"),
    ("5m", CorruptedRecordError, "invalid duration unit: 'm' (use h or d)"),
    ("x5h", CorruptedRecordError, "invalid duration: 'x5h'"),
    ("9999999999999999d", CorruptedRecordError, "duration out of range: '9999999999999999d'"),
])
def test_since_errors_come_before_any_file_is_read(tmp_path, fn, since, error, message):
    # A damaged log: reaching it would raise a different CorruptedRecordError.
    (tmp_path / "audit").mkdir()
    (tmp_path / "audit" / "2024-01-01.jsonl").write_text("not json\n")
    with pytest.raises(error) as e:
        fn(str(tmp_path), since=since)
    if message is not None:
        assert e.value.args == (message,)


_NUMBER_METHODS = ("__float__", "__index__", "__int__", "__trunc__", "__round__", "__floor__",
                   "__ceil__", "__bool__", "__eq__", "__ne__", "__lt__", "__le__", "__gt__",
                   "__ge__", "__neg__", "__pos__", "__abs__", "__add__", "__radd__", "__sub__",
                   "__rsub__", "__mul__", "__truediv__", "__floordiv__", "__mod__", "__divmod__",
                   "__or__", "__and__", "__rshift__", "is_integer", "as_integer_ratio")


def hostile_number(base, held, how):
    """base(held), of a subclass whose number methods all say it is zero
    (how="lie") or raise (how="raise")."""
    def override(name):
        zero = {"__float__": 0.0, "__bool__": False}.get(name, 0)

        def method(self, *args):
            if how == "raise":
                raise Boom(name)
            return zero
        return method
    return type("Hostile", (base,), {n: override(n) for n in _NUMBER_METHODS})(held)


@pytest.mark.parametrize("how", ["lie", "raise"])
@pytest.mark.parametrize("base", [float, int])
def test_since_timestamp_of_a_number_subclass_is_read_by_what_it_holds(home, how, base):
    log(home, "2024-01-01T23:59:59.999Z", "2024-01-02T00:00:00.000Z")
    since = Since(hostile_number(base, base(dt.datetime(2024, 1, 2, tzinfo=UTC).timestamp()), how))
    assert ids(audit_query(home, since=since)) == ["rec_1"]
    assert [f.receipt_id for f in audit_verify_signatures(home, since=since).failures] == ["rec_1"]


def test_aware_datetime_bounds_exactly_at_whole_seconds(home):
    log(home, "2030-05-06T07:08:08.999Z", "2030-05-06T07:08:09.000Z")
    since = dt.datetime(2030, 5, 6, 7, 8, 9, tzinfo=UTC)
    assert ids(audit_query(home, since=since)) == ["rec_1"]


@pytest.mark.parametrize("fn", FILTERED)
@pytest.mark.parametrize("call, error, message", [
    (lambda fn, d: fn(d, limit=-1), OverflowError, None),
    (lambda fn, d: fn(d, limit=2 ** 64), OverflowError, None),
    (lambda fn, d: fn(d, limit=1.5), TypeError,
     "argument 'limit': 'float' object cannot be interpreted as an integer"),
    (lambda fn, d: fn(d, limit="1"), TypeError,
     "argument 'limit': 'str' object cannot be interpreted as an integer"),
    (lambda fn, d: fn(d, tool=1), TypeError,
     "argument 'tool': 'int' object cannot be converted to 'PyString'"),
    (lambda fn, d: fn(d, signer=b"x"), TypeError,
     "argument 'signer': 'bytes' object cannot be converted to 'PyString'"),
    (lambda fn, d: fn(d, "24h"), TypeError,
     "{}() takes 1 positional arguments but 2 were given"),
    (lambda fn, d: fn(d, until="24h"), TypeError, "{}() got an unexpected keyword argument 'until'"),
    (lambda fn, d: fn(since="24h"), TypeError, "{}() missing 1 required positional argument: 'dir'"),
    (lambda fn, d: fn(d.encode()), TypeError,
     "argument 'dir': 'bytes' object cannot be converted to 'PyString'"),
    (lambda fn, d: fn(pathlib.Path(d)), TypeError,
     "argument 'dir': 'PosixPath' object cannot be converted to 'PyString'"),
    # The argument errors come first, the since conversion next.
    (lambda fn, d: fn(d, since=dt.datetime(2024, 1, 1), limit=-1), OverflowError, None),
    (lambda fn, d: fn(d, since="5", limit=1.5), TypeError, None),
])
def test_filter_argument_errors(home, fn, call, error, message):
    with pytest.raises(error) as e:
        call(fn, home)
    if message is not None:
        assert str(e.value) == message.format(fn.__name__)


@pytest.mark.parametrize("call", [
    lambda d: audit_verify_chain(d, d),
    lambda d: audit_verify_chain(d.encode()),
    lambda d: audit_append(d),
    lambda d: audit_append(pathlib.Path(d), receipt("2024-01-01T00:00:00.000Z")),
])
def test_other_argument_errors(home, call):
    with pytest.raises(TypeError):
        call(home)


def test_nul_in_directory_is_refused(tmp_path):
    bad = str(tmp_path) + "\x00/x"
    for call in [lambda: audit_append(bad, receipt("2024-01-01T00:00:00.000Z")),
                 lambda: audit_query(bad), lambda: audit_verify_chain(bad),
                 lambda: audit_verify_signatures(bad, limit=1)]:
        with pytest.raises(TovrinIOError):
            call()
    assert list(tmp_path.iterdir()) == []


def test_verify_chain(home):
    status = audit_verify_chain(home)
    assert type(status) is ChainStatus
    assert (status.total_records, status.valid, status.break_point) == (0, True, None)
    log(home, "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:01.000Z", "2024-01-02T00:00:00.000Z")
    status = audit_verify_chain(home)
    assert (status.total_records, status.valid, status.break_point) == (3, True, None)


def test_tampered_log_breaks_the_chain_without_raising(home):
    log(home, "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:01.000Z", "2024-01-01T00:00:02.000Z")
    path = os.path.join(home, "audit", "2024-01-01.jsonl")
    with open(path) as f:
        lines = f.read().splitlines()
    record = json.loads(lines[1])
    record["receipt"]["action"]["tool"] = "forged"
    lines[1] = json.dumps(record)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    status = audit_verify_chain(home)
    assert status.valid is False
    brk = status.break_point
    assert (brk.file, brk.line) == ("2024-01-01.jsonl", 2)
    assert brk.actual_hash == record["record_hash"]
    assert brk.expected_hash.startswith("sha256:") and brk.expected_hash != brk.actual_hash
    # Reading is not checking: the forged record is still reported.
    assert [r.receipt["action"]["tool"] for r in audit_query(home)] == ["t", "forged", "t"]


@pytest.mark.parametrize("fn", [audit_query, audit_verify_chain, audit_verify_signatures])
def test_damaged_line(home, fn):
    log(home, "2024-01-01T00:00:00.000Z")
    with open(os.path.join(home, "audit", "2024-01-01.jsonl"), "a") as f:
        f.write('{"receipt": 1}\n')
    with pytest.raises(CorruptedRecordError) as e:
        fn(home)
    assert "2024-01-01.jsonl" in e.value.args[0]
    assert "missing field `prev_hash`" in e.value.args[0]


def test_verify_signatures_reports_failures_without_position(home):
    generate_and_save(home, "k")
    real_key = "ed25519:" + load_verifying_key(home, "k")
    audit_append(home, receipt("2024-01-01T00:00:00.000Z", rid="rec_a", pubkey=real_key))
    audit_append(home, receipt("2024-01-01T00:00:01.000Z", rid="rec_b", pubkey="k"))
    result = audit_verify_signatures(home)
    assert type(result) is VerifyResult
    assert (result.total, result.valid) == (2, 0)
    assert [(f.file, f.line, f.receipt_id, f.reason) for f in result.failures] == [
        (None, None, "rec_a", "signature mismatch"),
        (None, None, "rec_b", "invalid pubkey: missing ed25519: prefix"),
    ]
    assert result.failures is not result.failures


def test_results_do_not_share_state(home):
    log(home, "2024-01-01T00:00:00.000Z")
    first, = audit_query(home)
    first.receipt["id"] = "changed"
    assert first.receipt["id"] == "rec_0"
    with pytest.raises(AttributeError):
        first.prev_hash = GENESIS


def test_append_waits_for_the_day_lock_without_the_interpreter_lock(home):
    os.makedirs(os.path.join(home, "audit"))
    with open(os.path.join(home, "audit", "2024-01-01.jsonl.lock"), "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        worker = threading.Thread(
            target=lambda: audit_append(home, receipt("2024-01-01T00:00:00.000Z")))
        worker.start()
        # Were the interpreter lock kept while waiting, this thread could
        # never run again to release the file lock.
        worker.join(0.2)
        assert worker.is_alive()
        assert audit_query(home) == []
        fcntl.flock(held, fcntl.LOCK_UN)
    worker.join()
    assert ids(audit_query(home)) == ["rec_1"]


def test_verify_signatures_of_signed_receipts(home):
    from tovrin_auth import Action, generate_keypair, load_signing_key, sign
    generate_and_save(home, "stored", owner="ops")
    stored_key = load_signing_key(home, "stored")
    fresh = generate_keypair()
    first = sign(stored_key, Action("fs.read", {"path": "/etc/hosts"}), "stored", "ops")
    second = sign(fresh.secret_key, Action("net.get", target="https://x"), "agent")
    for r in (first, second):
        audit_append(home, r)
    result = audit_verify_signatures(home)
    assert (result.total, result.valid, result.failures) == (2, 2, [])
    assert audit_verify_signatures(home, signer="agent").total == 1
    # Each receipt carrying the other's signature.
    for r, other in ((first, second), (second, first)):
        swapped = json.loads(r.to_json())
        swapped["sig"] = other.sig
        audit_append(home, Receipt.from_json(json.dumps(swapped)))
    result = audit_verify_signatures(home)
    assert (result.total, result.valid) == (4, 2)
    assert [(f.file, f.line, f.receipt_id, f.reason) for f in result.failures] == [
        (None, None, first.id, "signature mismatch"),
        (None, None, second.id, "signature mismatch"),
    ]
    assert audit_verify_chain(home).valid is True

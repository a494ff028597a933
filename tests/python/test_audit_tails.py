"""Text after a day file's last line feed: what a killed writer leaves is
passed over and cut off by the next append; anything else is damage,
reported and left as it is."""
import json
import os

import pytest

from tovrin_auth import (CorruptedRecordError, Receipt, TovrinIOError, audit_append, audit_query,
                         audit_verify_chain)

DAY = "2024-01-01.jsonl"


def receipt(second, params=None):
    return Receipt.from_json(json.dumps({
        "v": 1, "id": "rec_%d" % second,
        "action": {"tool": "t", "params": params, "params_hash": "", "target": "",
                   "transport": "stdio"},
        "signer": {"pubkey": "ed25519:k", "name": "agent", "owner": ""},
        "ts": "2024-01-01T00:00:%02d.000Z" % second, "nonce": "rnd_0", "sig": "ed25519:s"}))


@pytest.fixture
def day(tmp_path):
    """The first record's line, and the bytes of the second one's."""
    home = str(tmp_path)
    audit_append(home, receipt(1))
    audit_append(home, receipt(2, params={"name": "caf\u00e9"}))
    path = os.path.join(home, "audit", DAY)
    with open(path, "rb") as f:
        first, second = f.read().splitlines(keepends=True)
    return home, path, first, second


def cut_inside_e_acute(line):
    return line[:line.index("\u00e9".encode()) + 1]


@pytest.mark.parametrize("tail, kept, records", [
    # What a killed writer leaves: left out, then cut off.
    (lambda line: line[:40], None, 1),
    (cut_inside_e_acute, None, 1),
    # Kept: a whole record, or blank text, gets its line feed.
    (lambda line: line[:-1], True, 2),
    (lambda line: b" \t", True, 1),
])
def test_leftovers_of_an_append(day, tail, kept, records):
    home, path, first, second = day
    with open(path, "wb") as f:
        f.write(first + tail(second))
    status = audit_verify_chain(home)
    assert (status.valid, status.total_records) == (True, records)
    assert len(audit_query(home)) == records
    record = audit_append(home, receipt(3))
    with open(path, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    assert lines[0] == first
    assert lines[1:-1] == ([tail(second) + b"\n"] if kept else [])
    assert json.loads(lines[-1])["record_hash"] == record.record_hash
    assert audit_verify_chain(home).total_records == records + 1


@pytest.mark.parametrize("tail, error, chain_message, message", [
    (b"garbage", CorruptedRecordError, DAY + ":2: expected value at line 1 column 1",
     DAY + ": expected value at line 1 column 1"),
    (b"\xff\xfe", TovrinIOError, "stream did not contain valid UTF-8",
     "stream did not contain valid UTF-8"),
])
def test_damage_after_the_last_line_feed(day, tail, error, chain_message, message):
    home, path, first, _ = day
    with open(path, "wb") as f:
        f.write(first + tail)
    for call, text in [(audit_verify_chain, chain_message), (audit_query, message),
                       (lambda d: audit_append(d, receipt(3)), message)]:
        with pytest.raises(error) as e:
            call(home)
        assert e.value.args == (text,)
    with open(path, "rb") as f:
        assert f.read() == first + tail

import base64
import datetime as dt
import hashlib
import json
import re

import pytest

import tovrin_auth
from exports import CLASSES, SIGNING_FUNCTIONS
from tovrin_auth import (
    Action, BilateralReceipt, CanonicalizeError, CompoundReceipt, InvalidReceiptError, KeyPair,
    Receipt, generate_keypair, sign, sign_bilateral, sign_compound, verify, verify_any,
    verify_bilateral,
)

NOW_FORM = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
TOO_BIG = 2**53  # beyond the canonical form's safe-integer range


@pytest.fixture
def receipt(agent):
    return sign(agent.secret_key, Action("read_file", {"path": "/tmp/x"}), "agent", "team")


def b64(data):
    return base64.b64encode(data).decode()


def parse_now(text):
    assert NOW_FORM.match(text), text
    return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=dt.timezone.utc)


def shifted(ts, seconds):
    t = parse_now(ts) + dt.timedelta(seconds=seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


def edited(record, **changes):
    """The receipt read back from its JSON with some members replaced."""
    data = json.loads(record.to_json())
    data.update(changes)
    return type(record).from_json(json.dumps(data))


def test_functions_follow_the_classes_in_all():
    names = tovrin_auth.__all__
    start = names.index(CLASSES[-1]) + 1
    assert names[start:start + len(SIGNING_FUNCTIONS)] == SIGNING_FUNCTIONS
    assert all(callable(getattr(tovrin_auth, n)) for n in SIGNING_FUNCTIONS)


def test_generate_keypair_texts():
    pair = generate_keypair()
    assert type(pair) is KeyPair
    assert len(pair.secret_key) == 88 and pair.secret_key.endswith("==")
    assert len(pair.public_key) == 44 and pair.public_key.endswith("=")
    secret = base64.b64decode(pair.secret_key, validate=True)
    assert secret[32:] == base64.b64decode(pair.public_key, validate=True)
    other = generate_keypair()
    assert (other.secret_key[:43], other.public_key) != (pair.secret_key[:43], pair.public_key)


def test_keypair_repr_hides_the_secret():
    pair = generate_keypair()
    text = f"KeyPair(public_key='{pair.public_key}', secret_key='<REDACTED>')"
    assert repr(pair) == text and str(pair) == text
    assert pair.secret_key[:20] not in repr(pair)


def test_sign_fills_the_receipt(agent):
    action = Action("read_file", {"path": "/tmp/x"}, target="fs", session="s1")
    r = sign(agent.secret_key, action, "agent", "team")
    assert type(r) is Receipt and r.v == 1
    assert re.fullmatch(r"rec_[0-9a-f]{32}", r.id) and re.fullmatch(r"rnd_[0-9a-f]{32}", r.nonce)
    sig = base64.b64decode(r.sig.removeprefix("ed25519:"), validate=True)
    assert r.sig.startswith("ed25519:") and len(sig) == 64
    assert r.id == "rec_" + hashlib.sha256(sig).hexdigest()[:32]
    assert (r.signer.pubkey, r.signer.name, r.signer.owner) == \
        ("ed25519:" + agent.public_key, "agent", "team")
    before = dt.datetime.now(dt.timezone.utc) - dt.timedelta(seconds=1)
    assert before <= parse_now(r.ts) <= dt.datetime.now(dt.timezone.utc)
    got = r.action
    assert (got.tool, got.params, got.target, got.session) == ("read_file", {"path": "/tmp/x"}, "fs", "s1")
    assert re.fullmatch(r"sha256:[0-9a-f]{64}", got.params_hash)
    # The caller's object is not completed by signing.
    assert action.params_hash == ""
    assert sign(agent.secret_key, action, "agent").nonce != r.nonce


@pytest.mark.parametrize("owner_args", [(), (None,)], ids=["left-out", "None"])
def test_sign_owner_defaults_to_empty(agent, owner_args):
    assert sign(agent.secret_key, Action("t"), "agent", *owner_args).signer.owner == ""


def test_sign_accepts_seed_alone(agent):
    seed_text = b64(base64.b64decode(agent.secret_key)[:32])
    assert len(seed_text) == 44
    r = sign(seed_text, Action("t"), "agent")
    assert r.signer.pubkey == "ed25519:" + agent.public_key
    assert verify(r, agent.public_key) is True


@pytest.mark.parametrize(
    "fn, action, exc, message",
    [
        ("sign", Action.hash_only("t", "sha256:XYZ"), InvalidReceiptError,
         "params_hash must be empty or match sha256:[0-9a-f]{64}, got: sha256:XYZ"),
        ("sign_compound", Action.hash_only("t", "md5:00"), InvalidReceiptError,
         "params_hash must be empty or match sha256:[0-9a-f]{64}, got: md5:00"),
        ("sign", Action("t", {"n": TOO_BIG}), CanonicalizeError,
         "u64 must be less than JSON max safe integer"),
        ("sign_compound", Action("t", [-TOO_BIG]), CanonicalizeError,
         "i64.abs() must be less than JSON max safe integer"),
    ],
)
def test_sign_core_errors(agent, fn, action, exc, message):
    extra = (None,) if fn == "sign_compound" else ()
    with pytest.raises(exc) as info:
        getattr(tovrin_auth, fn)(agent.secret_key, action, *extra, "agent")
    assert info.value.args == (message,)


def test_sign_compound_defaults_both_timestamps_to_one_now(agent):
    c = sign_compound(agent.secret_key, Action("t"), {"ok": True}, "agent")
    assert type(c) is CompoundReceipt and c.v == 2
    assert c.ts_request == c.ts_response
    parse_now(c.ts_request)
    assert c.signer.owner == ""
    assert verify_any(c.to_json(), agent.public_key) is True


@pytest.mark.parametrize(
    "given, expect_request, expect_response",
    [
        ({"ts_request": "not a time"}, "not a time", None),
        ({"ts_response": ""}, None, ""),
        ({"ts_request": None, "ts_response": "2020-01-01T00:00:00+02:00"}, None,
         "2020-01-01T00:00:00+02:00"),
        # Kept as given: neither form nor order is examined.
        ({"ts_request": "2030-01-01T00:00:00Z", "ts_response": "1999-01-01T00:00:00Z"},
         "2030-01-01T00:00:00Z", "1999-01-01T00:00:00Z"),
    ],
)
def test_sign_compound_keeps_given_timestamps(agent, given, expect_request, expect_response):
    c = sign_compound(agent.secret_key, Action("t"), None, "agent", "o", **given)
    for got, expected in ((c.ts_request, expect_request), (c.ts_response, expect_response)):
        if expected is None:
            parse_now(got)
        else:
            assert got == expected
    assert c.signer.owner == "o"
    assert verify_any(c.to_json(), agent.public_key) is True


@pytest.mark.parametrize(
    "content, canonical",
    [(None, "null"), ({"b": 1, "a": [1.5, "x"]}, '{"a":[1.5,"x"],"b":1}'), ("", '""')],
)
def test_response_content_hash(agent, receipt, server, content, canonical):
    expected = "sha256:" + hashlib.sha256(canonical.encode()).hexdigest()
    c = sign_compound(agent.secret_key, Action("t"), content, "agent")
    b = sign_bilateral(server.secret_key, receipt, content, "srv")
    assert c.response.content_hash == expected == b.response.content_hash


def test_response_content_beyond_safe_integers(agent, receipt, server):
    with pytest.raises(CanonicalizeError, match="^u64 must be less"):
        sign_compound(agent.secret_key, Action("t"), {"n": TOO_BIG}, "agent")
    with pytest.raises(CanonicalizeError, match="^u64 must be less"):
        sign_bilateral(server.secret_key, receipt, [TOO_BIG], "srv")


def test_sign_bilateral(receipt, server):
    b = sign_bilateral(server.secret_key, receipt, {"rows": 3}, "srv")
    assert type(b) is BilateralReceipt and b.v == 3 and b.extensions is None
    assert b.agent_receipt.to_json() == receipt.to_json()
    assert (b.server.pubkey, b.server.name) == ("ed25519:" + server.public_key, "srv")
    assert parse_now(b.ts_response) >= parse_now(receipt.ts)
    assert b.id != receipt.id and b.nonce != receipt.nonce
    assert verify_bilateral(b, server.public_key) is True
    given = sign_bilateral(server.secret_key, receipt, None, "srv", ts_response="whenever")
    assert given.ts_response == "whenever"


def test_sign_bilateral_does_not_check_the_agent_receipt(receipt, server):
    forged = edited(receipt, sig="not a signature", v=9)
    b = sign_bilateral(server.secret_key, forged, None, "srv")
    assert b.agent_receipt.sig == "not a signature"
    with pytest.raises(InvalidReceiptError, match="^sig missing ed25519: prefix$"):
        verify_bilateral(b, server.public_key)


def test_verify_own_and_other_key(receipt, agent, server):
    assert verify(receipt, agent.public_key) is True
    assert verify(receipt, server.public_key) is False
    assert verify_any(receipt.to_json(), agent.public_key) is True
    assert verify_any(receipt.to_json(), server.public_key) is False


# Signed members altered after signing: the signature no longer holds.
TAMPERED_V1 = [
    {"ts": "2020-01-01T00:00:00.000Z"},
    {"nonce": "rnd_" + "0" * 32},
    {"v": 2},
    {"signer": {"pubkey": "ed25519:x", "name": "other", "owner": ""}},
    {"action": {"tool": "write_file", "params": {"path": "/tmp/x"}, "params_hash": "",
                "target": "", "transport": "stdio"}},
]


@pytest.mark.parametrize("changes", TAMPERED_V1, ids=lambda c: next(iter(c)))
def test_verify_tampered_receipt_is_false(receipt, agent, changes):
    tampered = edited(receipt, **changes)
    assert verify(tampered, agent.public_key) is False
    if "v" not in changes:
        assert verify_any(tampered.to_json(), agent.public_key) is False


def test_verify_ignores_id_and_unsigned_members(receipt, agent):
    # The id is derived from the signature, not signed; verification rebuilds
    # the payload and so does not notice it.
    assert verify(edited(receipt, id="rec_x"), agent.public_key) is True


@pytest.mark.parametrize(
    "sig, message",
    [
        ("", "sig missing ed25519: prefix"),
        ("ED25519:" + "A" * 86 + "==", "sig missing ed25519: prefix"),
        ("ed25519:AAAA\n", "invalid sig base64: Invalid symbol 10, offset 4."),
        ("ed25519:" + "A" * 84, "invalid sig bytes: signature error"),
    ],
)
def test_verify_malformed_sig_raises(receipt, agent, sig, message):
    bad = edited(receipt, sig=sig)
    with pytest.raises(InvalidReceiptError) as info:
        verify(bad, agent.public_key)
    assert info.value.args == (message,)
    with pytest.raises(InvalidReceiptError) as info:
        verify_any(bad.to_json(), agent.public_key)
    assert info.value.args == (message,)


def test_verify_compound_tampered(agent):
    c = sign_compound(agent.secret_key, Action("t"), {"a": 1}, "agent", ts_request="r")
    for changes in ({"ts_request": "x"}, {"ts_response": "x"},
                    {"response": {"content_hash": "sha256:" + "0" * 64}}):
        assert verify_any(edited(c, **changes).to_json(), agent.public_key) is False


@pytest.mark.parametrize(
    "text, prefix",
    [
        ("not json", "invalid JSON: "),
        ('{"v": 1} x', "invalid JSON: trailing characters"),
        ('{"id": "rec_1"}', "missing or non-integer 'v' field"),
        ('{"v": "1"}', "missing or non-integer 'v' field"),
        ('{"v": 7}', "unsupported version: 7"),
        ('{"v": 1}', "v1 parse: missing field `id`"),
        ('{"v": 2, "id": 5}', "v2 parse: "),
    ],
)
def test_verify_any_bad_text(agent, text, prefix):
    with pytest.raises(InvalidReceiptError) as info:
        verify_any(text, agent.public_key)
    assert info.value.args[0].startswith(prefix)


def test_verify_any_refuses_bilateral(receipt, server):
    b = sign_bilateral(server.secret_key, receipt, None, "srv")
    with pytest.raises(InvalidReceiptError) as info:
        verify_any(b.to_json(), server.public_key)
    assert info.value.args == ("v3 bilateral receipts require verify_bilateral(), not verify_any()",)


def test_verify_bilateral_false_outcomes(receipt, agent, server):
    b = sign_bilateral(server.secret_key, receipt, {"x": 1}, "srv")
    # Not the receipt's server key (the agent's own key included).
    assert verify_bilateral(b, agent.public_key) is False
    assert verify_bilateral(b, generate_keypair().public_key) is False
    # A server.pubkey of the wrong length cannot match any key either.
    assert verify_bilateral(edited(b, server={"pubkey": "ed25519:AAAA", "name": "srv"}),
                            server.public_key) is False
    # Server signature broken by an edit of a signed member.
    assert verify_bilateral(edited(b, ts_response=shifted(b.ts_response, 1)),
                            server.public_key) is False
    # Server signature intact over an agent receipt whose own signature fails.
    forged_agent = edited(receipt, ts=shifted(receipt.ts, -1))
    countersigned = sign_bilateral(server.secret_key, forged_agent, None, "srv")
    assert verify_bilateral(countersigned, server.public_key) is False


@pytest.mark.parametrize(
    "gap, message",
    [
        (0, None),
        (300, None),
        (300.999, None),
        (301, "time gap between agent and server (301s) exceeds max window (300s)"),
        (-0.001, "agent receipt timestamp is after server response timestamp"),
    ],
)
def test_verify_bilateral_time_window(receipt, server, gap, message):
    b = sign_bilateral(server.secret_key, receipt, None, "srv", shifted(receipt.ts, gap))
    if message is None:
        assert verify_bilateral(b, server.public_key) is True
    else:
        with pytest.raises(InvalidReceiptError) as info:
            verify_bilateral(b, server.public_key)
        assert info.value.args == (message,)


@pytest.mark.parametrize(
    "server_pubkey, message",
    [
        ("{pub}", "server.pubkey missing prefix"),
        ("ed25519:{pub}\n", "server.pubkey base64: Invalid symbol 10, offset 44."),
    ],
)
def test_verify_bilateral_malformed_server_key_raises(receipt, server, server_pubkey, message):
    b = sign_bilateral(server.secret_key, receipt, None, "srv")
    bad = edited(b, server={"pubkey": server_pubkey.format(pub=server.public_key), "name": "srv"})
    with pytest.raises(InvalidReceiptError) as info:
        verify_bilateral(bad, server.public_key)
    assert info.value.args == (message,)


def test_verify_bilateral_bad_timestamps_raise(server, agent):
    agent_receipt = edited(sign(agent.secret_key, Action("t"), "a"), ts="yesterday")
    b = sign_bilateral(server.secret_key, agent_receipt, None, "srv")
    # The agent signature fails before its timestamp is read.
    assert verify_bilateral(b, server.public_key) is False
    good = sign(agent.secret_key, Action("t"), "a")
    b = sign_bilateral(server.secret_key, good, None, "srv", ts_response="soon")
    with pytest.raises(InvalidReceiptError, match="^invalid server timestamp: "):
        verify_bilateral(b, server.public_key)


def test_signing_leaves_arguments_unchanged(agent, server, receipt):
    action = Action("t", {"k": [1, 2]})
    content = {"z": [1, {"y": None}]}
    snapshot = json.dumps(content)
    receipt_text = receipt.to_json()
    sign_compound(agent.secret_key, action, content, "agent")
    sign_bilateral(server.secret_key, receipt, content, "srv")
    assert action.params_hash == "" and action.params == {"k": [1, 2]}
    assert json.dumps(content) == snapshot
    assert receipt.to_json() == receipt_text

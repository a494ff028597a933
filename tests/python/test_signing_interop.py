"""Receipts cross-checked against independent Ed25519 and RFC 8785 implementations."""
import base64
import hashlib
import json
import os
import sys

import pytest

from tovrin_auth import (
    Action, BilateralReceipt, InvalidReceiptError, Receipt, generate_keypair, sign,
    sign_bilateral, sign_compound, verify, verify_any, verify_bilateral,
)

if sys.implementation.name != "cpython":
    # Always installed for CPython, where a missing package must fail.
    why = "independent Ed25519/RFC 8785 packages not installable for this interpreter"
    pytest.importorskip("rfc8785", reason=why)
    pytest.importorskip("cryptography", reason=why)

import rfc8785  # noqa: E402
from cryptography.exceptions import InvalidSignature  # noqa: E402
from cryptography.hazmat.primitives.asymmetric.ed25519 import (  # noqa: E402
    Ed25519PrivateKey, Ed25519PublicKey,
)
from cryptography.hazmat.primitives.serialization import (  # noqa: E402
    Encoding, NoEncryption, PrivateFormat, PublicFormat,
)

# Member names and values whose canonical form is easy to get wrong: UTF-16
# member order (a supplementary character sorts before U+E000), escapes,
# ECMAScript number forms.
PARAMS = {
    "b": [1, 2.5, 1e21, 1e-7, 0.1, 123456789.125, -0.0, 2**53 - 1, -(2**53 - 1)],
    "\U0001F600": "smile",
    "\ue000": "private use",
    "a": "é\u2028\x1f\"\\/<tab>\t",
    "": None,
    "nested": {"z": True, "y": False, "x": []},
}
CONTENT = {"rows": [{"id": 1, "name": "Zoë"}], "total": 1.5e-3}

V1_MEMBERS = ("v", "action", "signer", "ts", "nonce")
V2_MEMBERS = ("v", "action", "response", "signer", "ts_request", "ts_response", "nonce")
V3_MEMBERS = ("v", "agent_receipt", "response", "server", "ts_response", "nonce")


def b64(data):
    return base64.b64encode(data).decode()


def digest_text(value):
    return "sha256:" + hashlib.sha256(rfc8785.dumps(value)).hexdigest()


def raw_public(private):
    return private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def check_signed(receipt_json, members, pubkey_text):
    """Verifies a receipt's sig with the independent stack over its rebuilt payload."""
    data = json.loads(receipt_json)
    payload = {name: data[name] for name in members}
    sig = base64.b64decode(data["sig"].removeprefix("ed25519:"), validate=True)
    public = Ed25519PublicKey.from_public_bytes(base64.b64decode(pubkey_text))
    public.verify(sig, rfc8785.dumps(payload))
    assert data["id"] == "rec_" + hashlib.sha256(sig).hexdigest()[:32]
    with pytest.raises(InvalidSignature):
        public.verify(sig, rfc8785.dumps(dict(payload, nonce="rnd_" + "0" * 32)))
    return data


def test_plain_and_compound_receipts_verify_independently():
    pair = generate_keypair()
    r = sign(pair.secret_key, Action("query", PARAMS, target="db", call_id="c1"), "agent", "me")
    data = check_signed(r.to_json(), V1_MEMBERS, pair.public_key)
    assert data["action"]["params_hash"] == digest_text(PARAMS)

    c = sign_compound(pair.secret_key, Action("query", PARAMS), CONTENT, "agent")
    data = check_signed(c.to_json(), V2_MEMBERS, pair.public_key)
    assert data["action"]["params_hash"] == digest_text(PARAMS)
    assert data["response"]["content_hash"] == digest_text(CONTENT)


def test_hash_only_action_signs_the_given_digest():
    pair = generate_keypair()
    digest = digest_text(PARAMS)
    r = sign(pair.secret_key, Action.hash_only("query", digest), "agent")
    data = check_signed(r.to_json(), V1_MEMBERS, pair.public_key)
    assert data["action"]["params"] is None and data["action"]["params_hash"] == digest
    empty = sign(pair.secret_key, Action("query"), "agent")
    assert empty.action.params_hash == digest_text({})


def test_bilateral_receipt_verifies_independently():
    agent, server = generate_keypair(), generate_keypair()
    r = sign(agent.secret_key, Action("query", PARAMS), "agent")
    b = sign_bilateral(server.secret_key, r, CONTENT, "srv")
    data = check_signed(b.to_json(), V3_MEMBERS, server.public_key)
    assert data["agent_receipt"] == json.loads(r.to_json())
    assert data["response"]["content_hash"] == digest_text(CONTENT)


def external_receipt(private, version, **extra):
    """A receipt signed entirely by the independent stack."""
    action = {"tool": "fetch", "params": PARAMS, "params_hash": digest_text(PARAMS),
              "target": "https://example.invalid", "transport": "http", "session": "s"}
    signer = {"pubkey": "ed25519:" + b64(raw_public(private)), "name": "ext", "owner": ""}
    nonce = "rnd_" + os.urandom(16).hex()
    if version == 1:
        payload = {"v": 1, "action": action, "signer": signer, "ts": "2025-01-02T03:04:05.678Z",
                   "nonce": nonce}
    elif version == 2:
        payload = {"v": 2, "action": action, "response": {"content_hash": digest_text(CONTENT)},
                   "signer": signer, "ts_request": "2025-01-02T03:04:05.678Z",
                   "ts_response": "2025-01-02T03:04:06.001Z", "nonce": nonce}
    else:
        payload = {"v": 3, "response": {"content_hash": digest_text(CONTENT)},
                   "server": {"pubkey": signer["pubkey"], "name": "ext-srv"},
                   "ts_response": "2025-01-02T03:05:00Z", "nonce": nonce}
    payload.update(extra)
    sig = private.sign(rfc8785.dumps(payload))
    return dict(payload, id="rec_" + hashlib.sha256(sig).hexdigest()[:32],
                sig="ed25519:" + b64(sig))


@pytest.mark.parametrize("version", [1, 2])
def test_external_receipts_verify_here(version):
    private = Ed25519PrivateKey.generate()
    public = b64(raw_public(private))
    receipt = external_receipt(private, version)
    assert verify_any(json.dumps(receipt), public) is True
    if version == 1:
        assert verify(Receipt.from_json(json.dumps(receipt)), public) is True
    tampered = dict(receipt, nonce="rnd_" + "f" * 32)
    assert verify_any(json.dumps(tampered), public) is False
    assert verify_any(json.dumps(receipt), generate_keypair().public_key) is False


def test_external_bilateral_receipt_verifies_here():
    agent, server = Ed25519PrivateKey.generate(), Ed25519PrivateKey.generate()
    agent_receipt = external_receipt(agent, 1)
    bilateral = external_receipt(server, 3, agent_receipt=agent_receipt)
    server_public = b64(raw_public(server))
    assert verify_bilateral(BilateralReceipt.from_json(json.dumps(bilateral)), server_public) is True
    # Countersigned by the server, but the agent's own signature is broken.
    forged_agent = dict(agent_receipt, ts="2025-01-02T03:04:59.000Z")
    forged = external_receipt(server, 3, agent_receipt=forged_agent)
    assert verify_bilateral(BilateralReceipt.from_json(json.dumps(forged)), server_public) is False


@pytest.mark.parametrize(
    "agent_ts, server_ts, verifies",
    [
        ("2016-12-31T23:59:60.500Z", "2017-01-01T00:00:00.200Z", True),
        ("2016-12-31T23:59:59.900Z", "2016-12-31T23:59:60.100Z", True),
        ("2016-12-31T23:59:60.500Z", "2016-12-31T23:59:60.400Z", False),
        ("2017-01-01T00:00:00.000Z", "2016-12-31T23:59:60.999Z", False),
    ],
)
def test_leap_second_lies_before_the_next_minute(agent_ts, server_ts, verifies):
    agent = Ed25519PrivateKey.generate()
    server = generate_keypair()
    agent_receipt = Receipt.from_json(json.dumps(external_receipt(agent, 1, ts=agent_ts)))
    b = sign_bilateral(server.secret_key, agent_receipt, None, "srv", ts_response=server_ts)
    if verifies:
        assert verify_bilateral(b, server.public_key) is True
    else:
        with pytest.raises(InvalidReceiptError,
                           match="^agent receipt timestamp is after server response timestamp$"):
            verify_bilateral(b, server.public_key)


@pytest.mark.parametrize("form", ["seed", "seed+public"])
def test_external_secret_keys_sign_here(form):
    private = Ed25519PrivateKey.generate()
    seed = private.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption())
    raw = seed if form == "seed" else seed + raw_public(private)
    r = sign(b64(raw), Action("t", [1]), "ext")
    assert r.signer.pubkey == "ed25519:" + b64(raw_public(private))
    check_signed(r.to_json(), V1_MEMBERS, b64(raw_public(private)))


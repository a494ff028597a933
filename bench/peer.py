"""What a user would write without this package: the same receipts and the
same log walks in plain Python over `cryptography` (Ed25519) and `rfc8785`
(canonical JSON). Kept byte-compatible with the package so that each side can
check the other's output; the benchmark relies on that to show both do the
same work."""

import base64
import datetime
import hashlib
import json
import os

import rfc8785
from cryptography.hazmat.primitives.asymmetric.ed25519 import (
    Ed25519PrivateKey,
    Ed25519PublicKey,
)

GENESIS = "sha256:" + "0" * 64
_ACTION_KEYS = ("tool", "params", "params_hash", "target", "transport")
_OPTIONAL_ACTION_KEYS = ("session", "call_id", "response_hash")


def _digest(value):
    return "sha256:" + hashlib.sha256(rfc8785.dumps(value)).hexdigest()


def _now():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


def _action(action):
    out = {k: action[k] for k in _ACTION_KEYS if k in action}
    out.setdefault("params", None)
    out.setdefault("target", "")
    out.setdefault("transport", "stdio")
    out.update({k: action[k] for k in _OPTIONAL_ACTION_KEYS if action.get(k) is not None})
    return out


def sign(secret_key, action, signer_name, signer_owner=None, ts=None):
    """A plain receipt as a dict. `secret_key`: base64 of the 32-byte seed or
    of seed and public key."""
    raw = base64.b64decode(secret_key, validate=True)
    key = Ed25519PrivateKey.from_private_bytes(raw[:32])
    public = key.public_key().public_bytes_raw()
    if len(raw) == 64 and raw[32:] != public:
        raise ValueError("mismatched keypair")
    act = _action(action)
    params = act["params"]
    act["params_hash"] = _digest({} if params is None else params)
    payload = {
        "v": 1,
        "action": act,
        "signer": {
            "pubkey": "ed25519:" + base64.b64encode(public).decode(),
            "name": signer_name,
            "owner": signer_owner or "",
        },
        "ts": ts or _now(),
        "nonce": "rnd_" + os.urandom(16).hex(),
    }
    sig = key.sign(rfc8785.dumps(payload))
    receipt = {"v": 1, "id": "rec_" + hashlib.sha256(sig).hexdigest()[:32]}
    receipt.update(payload)
    receipt["sig"] = "ed25519:" + base64.b64encode(sig).decode()
    return receipt


def verify(receipt, public_key):
    """True when the plain receipt dict was signed by `public_key` (base64)."""
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(public_key, validate=True))
    sig = receipt["sig"]
    if not sig.startswith("ed25519:"):
        raise ValueError("sig missing ed25519: prefix")
    payload = {k: receipt[k] for k in ("v", "action", "signer", "ts", "nonce")}
    payload["action"] = _action(payload["action"])
    try:
        key.verify(base64.b64decode(sig[8:], validate=True), rfc8785.dumps(payload))
    except Exception:  # cryptography raises InvalidSignature
        return False
    return True


def verify_any(receipt_json, public_key):
    receipt = json.loads(receipt_json)
    if receipt.get("v") != 1:
        raise ValueError("only plain receipts here")
    return verify(receipt, public_key)


def _day_files(data_dir, newest_first):
    audit = os.path.join(data_dir, "audit")
    try:
        names = sorted(n for n in os.listdir(audit) if n.endswith(".jsonl"))
    except FileNotFoundError:
        return []
    if newest_first:
        names.reverse()
    return [os.path.join(audit, n) for n in names]


def verify_chain(data_dir):
    """(total, valid) over the whole log."""
    expected, total = GENESIS, 0
    for path in _day_files(data_dir, newest_first=False):
        with open(path, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                record = json.loads(line)
                total += 1
                if record["prev_hash"] != expected:
                    return total, False
                body = {"prev_hash": record["prev_hash"], "receipt": record["receipt"]}
                if _digest(body) != record["record_hash"]:
                    return total, False
                expected = record["record_hash"]
    return total, True


def query(data_dir, tool=None, signer=None, limit=None):
    """Records (dicts), oldest first; newest-first scan like the package."""
    taken = []
    for path in _day_files(data_dir, newest_first=True):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for line in reversed(lines):
            if not line.strip():
                continue
            record = json.loads(line)
            receipt = record["receipt"]
            if tool is not None and tool not in receipt.get("action", {}).get("tool", ""):
                continue
            if signer is not None and receipt.get("signer", {}).get("name") != signer:
                continue
            taken.append(record)
            if limit is not None and len(taken) >= limit:
                taken.reverse()
                return taken
    taken.reverse()
    return taken

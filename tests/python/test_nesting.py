"""Nesting depth agrees across the system: what the binding converts and signs
reads back in every form a receipt is kept in, and what would not is refused
before it is signed or logged."""
import json

import pytest

from deep_values import BOUND, nested_dicts, nested_lists
from tovrin_auth import (
    Action, BilateralReceipt, Receipt, SerializeError, audit_append, audit_query,
    audit_verify_chain, audit_verify_signatures, sign, sign_bilateral, sign_compound,
    verify_any, verify_bilateral,
)


def from_text(params):
    """A receipt read from JSON text; its signature is not checked here."""
    action = {"tool": "t", "params": params, "params_hash": "", "target": "", "transport": "stdio"}
    signer = {"pubkey": "ed25519:k", "name": "agent", "owner": ""}
    return Receipt.from_json(json.dumps({"v": 1, "id": "rec_1", "action": action, "signer": signer,
                                         "ts": "2024-03-01T10:00:00.000Z", "nonce": "rnd_0",
                                         "sig": "ed25519:s"}))


@pytest.mark.parametrize("shape", [nested_lists, nested_dicts])
def test_deepest_params_read_back_in_every_form(shape, agent, server, tmp_path):
    params = shape(BOUND)
    r = sign(agent.secret_key, Action("t", params), "agent")
    text = r.to_json()
    assert Receipt.from_json(text).action.params == params
    assert verify_any(text, agent.public_key) is True

    b = sign_bilateral(server.secret_key, r, params, "srv")
    back = BilateralReceipt.from_json(b.to_json())
    assert back.agent_receipt.to_json() == text
    assert verify_bilateral(back, server.public_key) is True

    home = str(tmp_path)
    audit_append(home, r)
    audit_append(home, r)  # chains to the first line, which it reads back
    assert [rec.receipt["action"]["params"] for rec in audit_query(home)] == [params, params]
    assert audit_verify_chain(home).valid
    assert audit_verify_signatures(home).valid == 2


@pytest.mark.parametrize("shape", [nested_lists, nested_dicts])
def test_one_level_deeper_does_not_convert(shape, agent):
    message = f"nesting deeper than {BOUND} levels cannot be converted to JSON"
    for convert in (lambda v: Action("t", v),
                    lambda v: sign_compound(agent.secret_key, Action("t"), v, "agent")):
        with pytest.raises(ValueError) as info:
            convert(shape(BOUND + 1))
        assert info.value.args == (message,)


def test_receipt_text_may_nest_deeper_but_is_not_countersigned(agent, server):
    # Legal as a receipt's own text, but it would not read back nested in a
    # bilateral receipt: refused before anything is signed.
    r = from_text(nested_lists(BOUND + 1))
    assert Receipt.from_json(r.to_json()).to_json() == r.to_json()
    with pytest.raises(SerializeError) as info:
        sign_bilateral(server.secret_key, r, None, "srv")
    assert info.value.args == ("recursion limit exceeded",)
    # Nor is its action signed again.
    with pytest.raises(SerializeError, match="^recursion limit exceeded$"):
        sign(agent.secret_key, r.action, "agent")
    assert sign_bilateral(server.secret_key, from_text(nested_lists(BOUND)), None, "srv")


# Needs the audit log's line writer to refuse a line nested beyond what its
# readers take; until then the append succeeds and breaks the log.
def test_audit_append_refuses_a_line_its_readers_could_not_read(tmp_path):
    home = str(tmp_path)
    with pytest.raises(SerializeError, match="recursion limit exceeded"):
        audit_append(home, from_text(nested_lists(BOUND + 1)))
    assert list(tmp_path.glob("audit/*.jsonl")) == []
    # The log stays usable.
    audit_append(home, from_text(nested_lists(BOUND)))
    assert len(audit_query(home)) == 1
    assert audit_verify_chain(home).total_records == 1

import json
import sys

import pytest

import tovrin_auth
from exports import CLASSES
from tovrin_auth import Action, BilateralReceipt, CompoundReceipt, Receipt, SerializeError

ACTION = {"tool": "t", "params": {"b": [1, 2.5], "a": None}, "params_hash": "",
          "target": "tgt", "transport": "stdio", "session": "s1"}
SIGNER = {"pubkey": "ed25519:k", "name": "agent", "owner": ""}
RECEIPT = {"v": 1, "id": "rec_1", "action": ACTION, "signer": SIGNER,
           "ts": "2024-01-01T00:00:00.000Z", "nonce": "rnd_1", "sig": "ed25519:s"}
COMPOUND = {"v": 2, "id": "rec_2", "action": ACTION, "response": {"content_hash": "sha256:x"},
            "signer": SIGNER, "ts_request": "a", "ts_response": "b", "nonce": "n", "sig": "s"}
BILATERAL = {"v": 3, "id": "rec_3", "agent_receipt": RECEIPT,
             "response": {"content_hash": "sha256:y"}, "server": {"pubkey": "ed25519:p", "name": "srv"},
             "ts_response": "c", "nonce": "n3", "sig": "s3", "extensions": {"z": 1, "a": [True]}}


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def test_action_defaults():
    a = Action("tool")
    assert (a.tool, a.params, a.params_hash, a.target, a.transport) == ("tool", None, "", "", "stdio")
    assert (a.session, a.call_id, a.response_hash) == (None, None, None)


def test_action_all_arguments_by_keyword():
    a = Action(tool="t", params=[1], target="x", transport="http", session="s",
               call_id="c", response_hash="h")
    assert [getattr(a, n) for n in ("tool", "params", "target", "transport", "session",
                                    "call_id", "response_hash")] == \
        ["t", [1], "x", "http", "s", "c", "h"]


def test_action_keeps_empty_tool_and_empty_optionals():
    a = Action("", session="")
    assert a.tool == "" and a.session == ""


def test_hash_only():
    a = Action.hash_only("t", "not-a-digest", target="x", response_hash="r")
    assert (a.tool, a.params, a.params_hash, a.target, a.transport, a.response_hash) == \
        ("t", None, "not-a-digest", "x", "stdio", "r")
    b = a.hash_only(tool="u", params_hash="h")
    assert type(b) is Action and b.tool == "u"


def text_signature(fn):
    sig = getattr(fn, "__text_signature__", None)
    if sig is None and fn.__doc__ is None and sys.implementation.name == "pypy":
        pytest.skip("PyPy drops docstrings of methods of extension classes")
    return sig


def test_text_signatures():
    assert Action.__text_signature__ == (
        "(tool, params=None, target=..., transport=..., session=None, call_id=None, "
        "response_hash=None)")
    assert text_signature(Action.hash_only) == (
        "($cls, tool, params_hash, *, target=..., transport=..., session=None, call_id=None, "
        "response_hash=None)")
    for cls in (Receipt, CompoundReceipt, BilateralReceipt):
        assert text_signature(cls.to_json) == "($self)"
        assert text_signature(cls.from_json) == "(json_str)"


def test_attribute_order_and_names():
    def attrs(cls):
        return [n for n, v in vars(cls).items()
                if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]

    assert attrs(Action) == ["tool", "params", "params_hash", "target", "transport", "session",
                             "call_id", "response_hash"]
    assert attrs(Receipt) == ["v", "id", "action", "signer", "ts", "nonce", "sig"]
    assert attrs(BilateralReceipt) == ["v", "id", "agent_receipt", "response", "server",
                                       "ts_response", "nonce", "sig", "extensions"]
    assert attrs(tovrin_auth.VerifyFailure) == ["file", "line", "receipt_id", "reason"]
    assert attrs(tovrin_auth.ChainStatus) == ["total_records", "valid", "break_point"]


@pytest.mark.parametrize("name", [n for n in CLASSES if n != "Action"])
def test_no_constructor(name):
    cls = getattr(tovrin_auth, name)
    with pytest.raises(TypeError) as info:
        cls()
    assert info.value.args == (f"No constructor defined for {name}",)
    with pytest.raises(TypeError, match="No constructor"):
        cls.__new__(cls)


@pytest.mark.parametrize("cls, data", [(Receipt, RECEIPT), (CompoundReceipt, COMPOUND),
                                       (BilateralReceipt, BILATERAL)])
def test_json_round_trip(cls, data):
    text = compact(data)
    obj = cls.from_json(text)
    assert type(obj) is cls
    # Members come out in declaration order, JSON value members sorted.
    out = obj.to_json()
    assert json.loads(out) == data
    assert cls.from_json(out).to_json() == out
    assert list(json.loads(out)) == list(data)


def test_receipt_attributes_read_fresh_objects():
    r = Receipt.from_json(compact(RECEIPT))
    assert (r.v, r.id, r.ts, r.nonce, r.sig) == (1, "rec_1", RECEIPT["ts"], "rnd_1", "ed25519:s")
    a1, a2 = r.action, r.action
    assert type(a1) is Action and a1 is not a2
    assert a1.params == a2.params == {"a": None, "b": [1, 2.5]}
    assert a1.params is not a2.params
    s = r.signer
    assert (type(s).__name__, s.pubkey, s.name, s.owner) == ("Signer", "ed25519:k", "agent", "")


def test_bilateral_nested_records():
    b = BilateralReceipt.from_json(compact(BILATERAL))
    assert b.agent_receipt.to_json() == Receipt.from_json(compact(RECEIPT)).to_json()
    assert b.response.content_hash == "sha256:y"
    assert (b.server.pubkey, b.server.name) == ("ed25519:p", "srv")
    assert list(b.extensions) == ["a", "z"]
    e = b.extensions
    e["z"] = 2
    assert b.extensions == {"a": [True], "z": 1}


def test_absent_and_null_optionals():
    data = dict(BILATERAL, extensions=None)
    b = BilateralReceipt.from_json(compact(data))
    assert b.extensions is None
    assert '"extensions"' not in b.to_json()
    r = Receipt.from_json(compact(dict(RECEIPT, action=dict(ACTION, session=None))))
    assert r.action.session is None and '"session"' not in r.to_json()


def test_version_is_not_checked_by_from_json():
    r = Receipt.from_json(compact(dict(RECEIPT, v=2)))
    assert r.v == 2


def test_array_form_reads_and_writes_object_form():
    r = Receipt.from_json(compact(RECEIPT))
    arr = [1, "rec_1", ["t", None, "", "", "stdio"], ["ed25519:k", "agent", ""], "ts", "n", "s"]
    back = Receipt.from_json(json.dumps(arr))
    assert json.loads(back.to_json())["action"] == {"tool": "t", "params": None, "params_hash": "",
                                                    "target": "", "transport": "stdio"}
    assert r.to_json().startswith('{"v":1,')


@pytest.mark.parametrize(
    "cls, text, message",
    [
        (Receipt, "{}", "missing field `v` at line 1 column 2"),
        (Receipt, "", "EOF while parsing a value at line 1 column 0"),
        (Receipt, compact(RECEIPT) + " x", None),
        (CompoundReceipt, compact(RECEIPT), "missing field `response`"),
        (Receipt, compact(dict(RECEIPT, v=256)), "invalid value: integer `256`, expected u8"),
        (Receipt, '{"v":1,"id":"a","id":"b"}', "duplicate field `id` at line 1 column"),
        (BilateralReceipt, compact(list(BILATERAL.values())[:8]),
         "invalid length 8, expected struct BilateralReceipt with 9 elements"),
        (Receipt, compact(dict(RECEIPT, action=5)), "invalid type: integer `5`, expected struct Action"),
    ],
)
def test_from_json_failures_raise_serialize_error(cls, text, message):
    with pytest.raises(SerializeError) as info:
        cls.from_json(text)
    assert type(info.value) is SerializeError
    (arg,) = info.value.args
    assert isinstance(arg, str)
    if message is None:
        assert arg.startswith("trailing characters at line 1 column ")
    else:
        assert arg.startswith(message)
    assert " at line " in arg


def test_params_nesting_limit_of_json_text():
    def receipt_with_params(depth):
        return compact(dict(RECEIPT, action=dict(ACTION, params=None))).replace(
            '"params":null', '"params":' + "[" * depth + "]" * depth)

    assert Receipt.from_json(receipt_with_params(125)).action.params is not None
    with pytest.raises(SerializeError, match="recursion limit exceeded"):
        Receipt.from_json(receipt_with_params(126))


@pytest.mark.parametrize("obj_factory", [
    lambda: Action("t"),
    lambda: Receipt.from_json(compact(RECEIPT)),
    lambda: BilateralReceipt.from_json(compact(BILATERAL)),
])
def test_instances_are_immutable(obj_factory):
    obj = obj_factory()
    for name in ("tool", "id", "v", "extensions", "new_attribute"):
        with pytest.raises(AttributeError):
            setattr(obj, name, "x")
    # No attribute dict on CPython; PyPy shows an empty one it never fills.
    assert getattr(obj, "__dict__", {}) == {}


def test_equality_is_identity():
    text = compact(RECEIPT)
    a, b = Receipt.from_json(text), Receipt.from_json(text)
    assert a != b and a == a
    assert hash(a) != hash(b) or a is not b


def record_data(value):
    """A record object read through its getters alone, absent members left out."""
    if type(value).__name__ not in CLASSES:
        return value
    names = [n for n, v in vars(type(value)).items()
             if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]
    return {n: record_data(getattr(value, n)) for n in names if getattr(value, n) is not None}


@pytest.mark.parametrize("cls, data", [
    (Receipt, RECEIPT), (CompoundReceipt, COMPOUND), (BilateralReceipt, BILATERAL),
    (BilateralReceipt, dict(BILATERAL, extensions=None,
                            agent_receipt=dict(RECEIPT, action=dict(ACTION, call_id="c")))),
])
def test_getters_read_every_member_the_text_holds(cls, data):
    obj = cls.from_json(compact(data))
    assert record_data(obj) == json.loads(obj.to_json())

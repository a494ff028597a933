"""Which fault is reported when an input holds several: the first one in the
order the operations check, and nothing of the caller's own code decides it."""
import json

import pytest

from deep_values import BOUND, nested_lists
from tovrin_auth import (Action, CanonicalizeError, Receipt, SerializeError, sign_bilateral,
                         sign_compound)

U64 = "u64 must be less than JSON max safe integer"
I64 = "i64.abs() must be less than JSON max safe integer"
RECEIPT = {"v": 1, "id": "rec_1", "ts": "2024-03-01T10:00:00.000Z", "nonce": "rnd_0",
           "sig": "ed25519:s", "signer": {"pubkey": "ed25519:k", "name": "agent", "owner": ""}}


def receipt_text(action, **extra):
    return json.dumps({**RECEIPT, "action": action, **extra})


def receipt_with_params(params):
    return Receipt.from_json(receipt_text(
        {"tool": "t", "params": params, "params_hash": "", "target": "", "transport": "stdio"}))


class Shifty(int):
    """An int whose own operators would decide the number if they were used."""
    calls = []

    def __rshift__(self, other):
        Shifty.calls.append("__rshift__")
        return 0

    def __index__(self):
        Shifty.calls.append("__index__")
        return 0

    __int__ = __index__


def numbers_by_byte_order_of_names(keys):
    # U+FB33 comes first in UTF-8 bytes, U+1F600 first in UTF-16 (and in the
    # canonical text).
    return sign_compound(keys.secret_key, Action("t"), {"\ufb33": 2**53, "\U0001F600": -2**53}, "n")


def surrogate_escapes_in_ignored_members(keys):
    action = {"tool": "t", "params": None, "params_hash": "", "target": "", "transport": "stdio"}
    return [Receipt.from_json(receipt_text(action, x=escape)).action.tool
            for escape in ("\ud800", "\udc00")]


def response_before_params_depth(keys):
    deep = receipt_with_params(nested_lists(BOUND + 1))
    return sign_bilateral(keys.secret_key, deep, [2**53], "srv")


def int_subclass_by_its_value(keys):
    return Action("t", {"n": Shifty(2**64)})


# What each call must give: an exception class and its args, or a value.
CASES = {
    "numbers by byte order of names": (numbers_by_byte_order_of_names, CanonicalizeError, (U64,)),
    "lone surrogate escapes in ignored members": (surrogate_escapes_in_ignored_members, None,
                                                  ["t", "t"]),
    "response hash before params depth": (response_before_params_depth, CanonicalizeError,
                                          (U64,)),
    "int subclass by its stored value": (int_subclass_by_its_value, Exception,
                                         ("JSON number out of range",)),
}


@pytest.mark.parametrize("case", CASES)
def test_first_fault_in_check_order(case, agent):
    call, error, expected = CASES[case]
    Shifty.calls.clear()
    if error is None:
        assert call(agent) == expected
    else:
        with pytest.raises(error) as info:
            call(agent)
        assert type(info.value) is error
        assert info.value.args == expected
    assert Shifty.calls == []


def test_built_members_still_refuse_lone_surrogates():
    with pytest.raises(SerializeError, match="^unexpected end of hex escape at line 1 column"):
        Receipt.from_json(receipt_text({"tool": "\ud800", "params": None, "params_hash": "",
                                        "target": "", "transport": "stdio"}))
    with pytest.raises(SerializeError, match="^lone leading surrogate in hex escape at line 1"):
        receipt_with_params(["\udc00"])


@pytest.mark.parametrize("value", [5, 2**63, 2**64 - 1, -2**63])
def test_int_subclass_within_range_converts_by_value(value):
    Shifty.calls.clear()
    assert Action("t", [Shifty(value)]).params == [value]
    assert Shifty.calls == []


def test_int_subclass_beyond_128_bits_overflows_as_int_does():
    with pytest.raises(OverflowError):
        Action("t", [Shifty(2**200)])

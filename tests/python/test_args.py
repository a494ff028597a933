import pytest

from tovrin_auth import Action, Receipt


@pytest.mark.parametrize(
    "call, message",
    [
        # Action.__new__: all seven by position or keyword, only tool required.
        (lambda: Action(), "Action.__new__() missing 1 required positional argument: 'tool'"),
        (lambda: Action(*["t"] * 8),
         "Action.__new__() takes from 1 to 7 positional arguments but 8 were given"),
        (lambda: Action("t", tool="u"), "Action.__new__() got multiple values for argument 'tool'"),
        (lambda: Action("t", ["p"], "x", params=1),
         "Action.__new__() got multiple values for argument 'params'"),
        (lambda: Action("t", colour=1), "Action.__new__() got an unexpected keyword argument 'colour'"),
        (lambda: Action("t", Tool="t"), "Action.__new__() got an unexpected keyword argument 'Tool'"),
        (lambda: Action(None),
         "argument 'tool': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: Action("t", None, None),
         "argument 'target': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: Action("t", transport=b"stdio"),
         "argument 'transport': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: Action("t", session=3),
         "argument 'session': 'int' object cannot be converted to 'PyString'"),
        # Action.hash_only: two positional, five keyword-only.
        (lambda: Action.hash_only(),
         "Action.hash_only() missing 2 required positional arguments: 'tool' and 'params_hash'"),
        (lambda: Action.hash_only("t"),
         "Action.hash_only() missing 1 required positional argument: 'params_hash'"),
        (lambda: Action.hash_only(target="x"),
         "Action.hash_only() missing 2 required positional arguments: 'tool' and 'params_hash'"),
        (lambda: Action.hash_only("t", "h", "target"),
         "Action.hash_only() takes 2 positional arguments but 3 were given"),
        (lambda: Action.hash_only("t", "h", params=None),
         "Action.hash_only() got an unexpected keyword argument 'params'"),
        (lambda: Action.hash_only("t", params_hash=1),
         "argument 'params_hash': 'int' object cannot be converted to 'PyString'"),
        (lambda: Action.hash_only("t", "h", call_id=["x"]),
         "argument 'call_id': 'list' object cannot be converted to 'PyString'"),
        # Receipt.from_json: one required parameter.
        (lambda: Receipt.from_json(), "Receipt.from_json() missing 1 required positional argument: 'json_str'"),
        (lambda: Receipt.from_json("{}", "{}"),
         "Receipt.from_json() takes 1 positional arguments but 2 were given"),
        (lambda: Receipt.from_json("{}", json_str="{}"),
         "Receipt.from_json() got multiple values for argument 'json_str'"),
        (lambda: Receipt.from_json(text="{}"),
         "Receipt.from_json() got an unexpected keyword argument 'text'"),
        (lambda: Receipt.from_json(b"{}"),
         "argument 'json_str': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert info.value.args == (message,)


def test_checks_run_before_extraction():
    # A surplus argument is reported even though an earlier one has the wrong
    # type: counting comes first.
    with pytest.raises(TypeError, match="takes from 1 to 7"):
        Action(None, *["t"] * 7)
    # Then the parameters are extracted in order; the first failure wins.
    with pytest.raises(TypeError, match="argument 'target'"):
        Action("t", None, 1, 2)


def test_str_subclass_is_text():
    class Name(str):
        pass

    assert Action(Name("tool"), target=Name("x")).target == "x"


def test_lone_surrogate_raises_unicode_error_unchanged():
    with pytest.raises(UnicodeEncodeError):
        Action("\ud800")
    with pytest.raises(UnicodeEncodeError):
        Receipt.from_json("\udcff")


def test_from_json_is_static():
    r = Receipt.from_json(RECEIPT)
    assert r.from_json(RECEIPT).to_json() == r.to_json()


def test_surrogate_keyword_name_is_reported():
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        Action("t", **{"\ud800": 1})


RECEIPT = (
    '{"v":1,"id":"rec_1","action":{"tool":"t","params":null,"params_hash":"","target":"",'
    '"transport":"stdio"},"signer":{"pubkey":"ed25519:k","name":"n","owner":""},'
    '"ts":"2024-01-01T00:00:00.000Z","nonce":"rnd_1","sig":"ed25519:s"}'
)

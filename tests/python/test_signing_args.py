"""Arguments, key texts and failure order of the signing and verification functions."""
import base64
import inspect
import json

import pytest

import tovrin_auth
from tovrin_auth import (
    Action, InvalidKeyError, Receipt, generate_keypair, sign, sign_bilateral, sign_compound,
    verify, verify_any, verify_bilateral,
)

PAIR = generate_keypair()
OTHER = generate_keypair()
SK, PK = PAIR.secret_key, PAIR.public_key
SEED = base64.b64decode(SK)[:32]
ACTION = Action("t")
RECEIPT = sign(SK, ACTION, "agent")
COMPOUND = sign_compound(SK, ACTION, None, "agent")
BILATERAL = sign_bilateral(OTHER.secret_key, RECEIPT, None, "srv")

P = 2**255 - 19
D = -121665 * pow(121666, P - 2, P) % P


def b64(data):
    return base64.b64encode(data).decode()


def first_y_off_curve():
    """32 bytes encoding a y for which no x lies on the Ed25519 curve."""
    for y in range(2, 1000):
        x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
        if pow(x2, (P - 1) // 2, P) == P - 1:  # not a square
            return y.to_bytes(32, "little")
    raise AssertionError("unreachable")


OFF_CURVE = first_y_off_curve()
IDENTITY = (1).to_bytes(32, "little")           # small order, accepted
NON_CANONICAL = (P + 1).to_bytes(32, "little")  # y >= p, also accepted

SIGNATURES = {
    "generate_keypair": "()",
    "sign": "(secret_key, action, signer_name, signer_owner=None)",
    "verify": "(receipt, public_key)",
    "sign_compound": "(secret_key, action, response_content, signer_name, signer_owner=None, "
                     "ts_request=None, ts_response=None)",
    "verify_any": "(receipt_json, public_key)",
    "sign_bilateral": "(server_key, agent_receipt, response_content, server_name, "
                      "ts_response=None)",
    "verify_bilateral": "(receipt, server_public_key)",
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_text_signatures(name):
    fn = getattr(tovrin_auth, name)
    assert fn.__text_signature__ == SIGNATURES[name]
    assert fn.__doc__ is None  # nothing after the signature
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert fn.__name__ == name


def test_every_parameter_by_keyword():
    r = sign(secret_key=SK, action=ACTION, signer_name="a", signer_owner="o")
    assert verify(receipt=r, public_key=PK) is True
    c = sign_compound(secret_key=SK, action=ACTION, response_content=1, signer_name="a",
                      signer_owner=None, ts_request="x", ts_response="y")
    assert verify_any(receipt_json=c.to_json(), public_key=PK) is True
    b = sign_bilateral(server_key=OTHER.secret_key, agent_receipt=r, response_content=None,
                       server_name="s", ts_response=None)
    assert verify_bilateral(receipt=b, server_public_key=OTHER.public_key) is True


class Text(str):
    pass


def test_str_subclasses_are_texts():
    r = sign(Text(SK), ACTION, Text("agent"), Text("o"))
    assert (r.signer.name, r.signer.owner) == ("agent", "o")
    assert verify(r, Text(PK)) is True
    assert verify_any(Text(r.to_json()), PK) is True


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: sign(), "sign() missing 3 required positional arguments: "
                         "'secret_key', 'action', and 'signer_name'"),
        (lambda: sign(SK, ACTION), "sign() missing 1 required positional argument: 'signer_name'"),
        (lambda: sign(SK, ACTION, "a", None, None),
         "sign() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda: sign(SK, ACTION, "a", secret_key=SK),
         "sign() got multiple values for argument 'secret_key'"),
        (lambda: sign(SK, ACTION, "a", owner="o"), "sign() got an unexpected keyword argument 'owner'"),
        (lambda: sign(SK, ACTION, None),
         "argument 'signer_name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: sign(SK, "t", "a"), "argument 'action': 'str' object cannot be converted to 'Action'"),
        (lambda: sign(SK, RECEIPT, "a"),
         "argument 'action': 'Receipt' object cannot be converted to 'Action'"),
        (lambda: sign(SK.encode(), ACTION, "a"),
         "argument 'secret_key': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: sign(SK, ACTION, "a", 5),
         "argument 'signer_owner': 'int' object cannot be converted to 'PyString'"),
        (lambda: verify(), "verify() missing 2 required positional arguments: 'receipt' and 'public_key'"),
        (lambda: verify(RECEIPT, PK, PK), "verify() takes 2 positional arguments but 3 were given"),
        (lambda: verify(COMPOUND, PK),
         "argument 'receipt': 'CompoundReceipt' object cannot be converted to 'Receipt'"),
        (lambda: verify(RECEIPT.to_json(), PK),
         "argument 'receipt': 'str' object cannot be converted to 'Receipt'"),
        (lambda: verify(RECEIPT, None),
         "argument 'public_key': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: verify_any(RECEIPT.to_json().encode(), PK),
         "argument 'receipt_json': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: verify_any(RECEIPT, PK),
         "argument 'receipt_json': 'Receipt' object cannot be converted to 'PyString'"),
        (lambda: verify_any("{}", public_key=PK, key=PK),
         "verify_any() got an unexpected keyword argument 'key'"),
        (lambda: verify_bilateral(RECEIPT, PK),
         "argument 'receipt': 'Receipt' object cannot be converted to 'BilateralReceipt'"),
        (lambda: verify_bilateral(BILATERAL, PK, 300),
         "verify_bilateral() takes 2 positional arguments but 3 were given"),
        (lambda: sign_compound(SK, ACTION, None),
         "sign_compound() missing 1 required positional argument: 'signer_name'"),
        (lambda: sign_compound(SK, ACTION, None, "a", None, None, None, None),
         "sign_compound() takes from 4 to 7 positional arguments but 8 were given"),
        (lambda: sign_compound(SK, ACTION, None, "a", ts_request=0),
         "argument 'ts_request': 'int' object cannot be converted to 'PyString'"),
        (lambda: sign_bilateral(OTHER.secret_key, BILATERAL, None, "s"),
         "argument 'agent_receipt': 'BilateralReceipt' object cannot be converted to 'Receipt'"),
        (lambda: sign_bilateral(OTHER.secret_key, RECEIPT, None, "s", ts_response=1.5),
         "argument 'ts_response': 'float' object cannot be converted to 'PyString'"),
        (lambda: sign_bilateral(OTHER.secret_key, RECEIPT, None),
         "sign_bilateral() missing 1 required positional argument: 'server_name'"),
        (lambda: sign_bilateral(OTHER.secret_key, RECEIPT, None, "s", None, None),
         "sign_bilateral() takes from 4 to 5 positional arguments but 6 were given"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_generate_keypair_takes_no_arguments():
    with pytest.raises(TypeError, match="takes no arguments"):
        generate_keypair(1)
    with pytest.raises(TypeError):
        generate_keypair(seed=b"")


def test_lone_surrogate_raises_unicode_error():
    with pytest.raises(UnicodeEncodeError):
        sign(SK, ACTION, "\ud800")
    with pytest.raises(UnicodeEncodeError):
        verify_any("{}", "\udfff")


SECRET_KEY_TEXTS = [
    ("", "secret key must be 32 or 64 bytes"),
    (b64(bytes(48)), "secret key must be 32 or 64 bytes"),
    (b64(SEED[:31]), "secret key must be 32 or 64 bytes"),
    (b64(SEED + bytes(1)), "secret key must be 32 or 64 bytes"),
    (b64(SEED).rstrip("="), "invalid base64 secret key: Invalid padding"),
    (SK + "\n", "invalid base64 secret key: Invalid symbol 10, offset 88."),
    (b64(SEED) + "\n", "invalid base64 secret key: Invalid symbol 10, offset 44."),
    (" " + SK, "invalid base64 secret key: Invalid symbol 32, offset 0."),
    (SK.replace("+", "-").replace("/", "_") if ("+" in SK or "/" in SK) else "-" + SK[1:],
     None),  # url-safe alphabet: refused (offset depends on the key)
    ("AAAAA", "invalid base64 secret key: Invalid input length: 5"),
    ("A" * 42 + "B=", "invalid base64 secret key: Invalid last symbol 66, offset 42."),
    ("ed25519:" + b64(SEED), None),
    (b64(SEED + OFF_CURVE),
     "invalid signing key: signature error: Cannot decompress Edwards point"),
    (b64(SEED + base64.b64decode(OTHER.public_key)),
     "invalid signing key: signature error: Mismatched Keypair detected"),
    (b64(SEED + IDENTITY), "invalid signing key: signature error: Mismatched Keypair detected"),
]


@pytest.mark.parametrize("text, message", SECRET_KEY_TEXTS)
def test_bad_secret_key_texts(text, message):
    for call in (lambda: sign(text, ACTION, "a"),
                 lambda: sign_compound(text, ACTION, None, "a"),
                 lambda: sign_bilateral(text, RECEIPT, None, "s")):
        with pytest.raises(InvalidKeyError) as info:
            call()
        (got,) = info.value.args
        if message is None:
            assert got.startswith("invalid base64 secret key: Invalid symbol ")
        else:
            assert got == message


PUBLIC_KEY_TEXTS = [
    ("", "public key must be 32 bytes"),
    (b64(bytes(48)), "public key must be 32 bytes"),
    (SK, "public key must be 32 bytes"),
    (PK.rstrip("="), "invalid base64 public key: Invalid padding"),
    (PK + "\n", "invalid base64 public key: Invalid symbol 10, offset 44."),
    ("ed25519:" + PK, "invalid base64 public key: Invalid symbol 58, offset 7."),
    (b64(OFF_CURVE), "signature error: Cannot decompress Edwards point"),
]


@pytest.mark.parametrize("text, message", PUBLIC_KEY_TEXTS)
def test_bad_public_key_texts(text, message):
    for call in (lambda: verify(RECEIPT, text),
                 lambda: verify_any(RECEIPT.to_json(), text),
                 lambda: verify_bilateral(BILATERAL, text)):
        with pytest.raises(InvalidKeyError) as info:
            call()
        assert info.value.args == (message,)


def test_key_faults_come_before_receipt_faults():
    # The point check may run after the core call, but its error still wins.
    text = b64(OFF_CURVE)
    bad_sig = json.loads(RECEIPT.to_json())
    bad_sig["sig"] = "ed25519:AAAA"
    for call in (lambda: verify_any("not json", text),
                 lambda: verify_any('{"v": 9}', text),
                 lambda: verify(Receipt.from_json(json.dumps(bad_sig)), text)):
        with pytest.raises(InvalidKeyError) as info:
            call()
        assert info.value.args == ("signature error: Cannot decompress Edwards point",)


@pytest.mark.parametrize("point", [IDENTITY, NON_CANONICAL], ids=["small-order", "non-canonical"])
def test_unusual_public_keys_are_read_and_answer_false(point):
    text = b64(point)
    assert verify(RECEIPT, text) is False
    assert verify_any(COMPOUND.to_json(), text) is False
    assert verify_bilateral(BILATERAL, text) is False


class Unconvertible:
    pass


def conversion_error(value):
    """What the value conversion raises for `value`, as Action params."""
    with pytest.raises(Exception) as info:
        Action("t", value)
    return type(info.value), str(info.value)


@pytest.mark.parametrize(
    "call, expected",
    [
        # Argument types before key texts.
        (lambda: sign_compound("bad", ACTION, Unconvertible(), None), TypeError),
        (lambda: sign_bilateral("bad", ACTION, None, "s"), TypeError),
        (lambda: verify(COMPOUND, "bad"), TypeError),
        (lambda: verify_any(None, "bad"), TypeError),
        # Key texts before the response content.
        (lambda: sign_compound("bad", ACTION, Unconvertible(), "a"), InvalidKeyError),
        (lambda: sign_bilateral("", RECEIPT, {1: 2}, "s"), InvalidKeyError),
        # Key texts before anything the core would report.
        (lambda: sign(SK[:-4], Action.hash_only("t", "bad"), "a"), InvalidKeyError),
        (lambda: verify_any("not json", ""), InvalidKeyError),
    ],
)
def test_failure_order(call, expected):
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is expected


@pytest.mark.parametrize("content", [Unconvertible(), {1: "non-text key"}, [2**200]])
def test_response_content_errors_raised_as_conversion_gives_them(content):
    expected = conversion_error(content)
    for call in (lambda: sign_compound(SK, ACTION, content, "a"),
                 lambda: sign_bilateral(SK, RECEIPT, content, "s")):
        with pytest.raises(Exception) as info:
            call()
        assert (type(info.value), str(info.value)) == expected
        assert not str(info.value).startswith("argument ")


def test_self_containing_content_does_not_crash():
    loop = []
    loop.append(loop)
    with pytest.raises(Exception) as info:
        sign_compound(SK, ACTION, loop, "a")
    assert not isinstance(info.value, tovrin_auth.TovrinError)
    assert verify(RECEIPT, PK) is True  # and the module still works

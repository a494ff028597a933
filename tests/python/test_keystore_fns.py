import base64
import json
import os
import pathlib
import re
import threading

import pytest

import tovrin_auth
from exports import AUDIT_FUNCTIONS, KEYSTORE_FUNCTIONS
from tovrin_auth import (CorruptedFileError, DecryptionError, InvalidKeyError, InvalidNameError,
                         KeyExistsError, KeyInfo, KeyNotFoundError, TovrinIOError)
from tovrin_auth import (default_tovrin_dir, export_public_key, generate_and_save, list_keys,
                         load_key_info, load_signing_key, load_verifying_key, validate_key_name)

SIGNATURES = {
    "validate_key_name": "(name)",
    "default_tovrin_dir": "()",
    "generate_and_save": "(dir, name, owner=None, passphrase=None)",
    "load_signing_key": "(dir, name, passphrase=None)",
    "load_verifying_key": "(dir, name)",
    "load_key_info": "(dir, name)",
    "list_keys": "(dir)",
    "export_public_key": "(dir, name)",
}
CREATED_AT = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")
DECRYPTION_TEXT = "decryption failed: wrong passphrase or corrupted key"


@pytest.fixture
def home(tmp_path):
    return str(tmp_path)


def b64(text):
    return base64.b64decode(text, validate=True)


def test_registered_in_order_with_signatures():
    names = KEYSTORE_FUNCTIONS
    all_ = tovrin_auth._tovrin.__all__
    start = all_.index(names[0])
    assert all_[start:start + len(names)] == names
    assert all_[start + len(names)] == AUDIT_FUNCTIONS[0]
    for name in names:
        fn = getattr(tovrin_auth, name)
        assert fn.__text_signature__ == SIGNATURES[name]
        assert fn.__doc__ in (None, "")


@pytest.mark.parametrize("name", ["a", "Z9", "key_1-x", "-", "_", "A" * 300])
def test_validate_key_name_accepts(name):
    assert validate_key_name(name) is None


@pytest.mark.parametrize("name", ["", "a/b", "a b", "a\n", "a.b", "..", "é", "a\x00", "ａ"])
def test_validate_key_name_refuses_with_the_name(name):
    with pytest.raises(InvalidNameError) as e:
        validate_key_name(name)
    assert e.value.args == (name,)


def test_generated_key_loads_back_consistently(home):
    info = generate_and_save(home, "agent")
    assert type(info) is KeyInfo
    assert (info.name, info.owner) == ("agent", None)
    assert CREATED_AT.match(info.created_at)
    secret = load_signing_key(home, "agent")
    assert len(secret) == 88 and len(b64(secret)) == 64
    public = load_verifying_key(home, "agent")
    assert len(public) == 44 and not public.startswith("ed25519:")
    assert b64(secret)[32:] == b64(public) == b64(info.pubkey)
    stored = load_key_info(home, "agent")
    assert (stored.name, stored.owner, stored.pubkey, stored.created_at) == \
        (info.name, info.owner, info.pubkey, info.created_at)
    # A plain secret file ignores any passphrase.
    assert load_signing_key(home, "agent", "anything") == secret
    assert load_signing_key(home, "agent", passphrase="") == secret


@pytest.mark.parametrize("owner, keys", [
    (None, ["algorithm", "created_at", "name", "pubkey", "v"]),
    ("", ["algorithm", "created_at", "name", "owner", "pubkey", "v"]),
    ("Ops Team ✓", ["algorithm", "created_at", "name", "owner", "pubkey", "v"]),
])
def test_owner_and_exported_record(home, owner, keys):
    info = generate_and_save(home, "k", owner)
    assert info.owner == owner and load_key_info(home, "k").owner == owner
    exported = export_public_key(home, "k")
    assert list(exported) == keys
    assert exported["v"] == 1 and type(exported["v"]) is int
    assert exported.get("owner") == owner
    assert (exported["name"], exported["pubkey"], exported["created_at"]) == \
        ("k", info.pubkey, info.created_at)
    assert exported["algorithm"] == "ed25519"
    # The values are the stored file's, item for item.
    with open(os.path.join(home, "keys", "k.pub")) as f:
        assert exported == json.load(f)
    assert export_public_key(home, "k") is not exported


def test_empty_passphrase_seals_the_secret(home):
    # The one key made at the default Argon2id cost; the generation runs in a
    # thread to show the interpreter lock is free meanwhile.
    result = {}
    worker = threading.Thread(target=lambda: result.update(
        info=generate_and_save(home, "sealed", passphrase="")))
    spins = 0
    worker.start()
    while worker.is_alive():
        spins += 1
    worker.join()
    assert spins > 1000
    with open(os.path.join(home, "keys", "sealed.key")) as f:
        assert json.load(f)["kdf"] == "argon2id"
    with pytest.raises(DecryptionError) as e:
        load_signing_key(home, "sealed")
    assert e.value.args == (DECRYPTION_TEXT,)
    with pytest.raises(DecryptionError):
        load_signing_key(home, "sealed", "wrong")
    secret = load_signing_key(home, "sealed", "")
    assert b64(secret)[32:] == b64(result["info"].pubkey)


def test_list_keys(home):
    assert list_keys(home) == []  # no keys directory
    assert list_keys(os.path.join(home, "missing")) == []
    for name in ["b", "B", "a_1"]:
        generate_and_save(home, name, owner=name.upper())
    keys = list_keys(dir=home)
    assert [k.name for k in keys] == ["B", "a_1", "b"]
    assert [k.owner for k in keys] == ["B", "A_1", "B"]
    # An unreadable public file is left out, not raised.
    with open(os.path.join(home, "keys", "b.pub"), "w") as f:
        f.write("{")
    assert [k.name for k in list_keys(home)] == ["B", "a_1"]


def test_existing_name_is_refused(home):
    first = generate_and_save(home, "dup")
    with pytest.raises(KeyExistsError) as e:
        generate_and_save(home, "dup", "other")
    assert e.value.args == ("dup",)
    assert load_key_info(home, "dup").pubkey == first.pubkey


# Owners that make a public record larger than the loaders read (each
# control character is written as six bytes): refused before anything is
# written, and the name stays free.
@pytest.mark.parametrize("owner", ["x" * 70000, "\x01" * 11000])
def test_record_too_large_to_load_is_never_written(home, owner):
    with pytest.raises(TovrinIOError) as e:
        generate_and_save(home, "big", owner=owner)
    assert e.value.args == ("File too large (os error 27)",)
    assert os.listdir(os.path.join(home, "keys")) == []
    assert list_keys(home) == []
    assert generate_and_save(home, "big", owner="o").owner == "o"
    assert load_key_info(home, "big").owner == "o"


@pytest.mark.parametrize("name", ["", "../x", "a b", "x/y"])
def test_invalid_name_creates_nothing(tmp_path, name):
    data = tmp_path / "data"
    with pytest.raises(InvalidNameError) as e:
        generate_and_save(str(data), name, None, None)
    assert e.value.args == (name,)
    assert not data.exists()


LOADERS = [load_signing_key, load_verifying_key, load_key_info, export_public_key]


@pytest.mark.parametrize("load", LOADERS)
@pytest.mark.parametrize("name, error", [
    ("nobody", KeyNotFoundError),
    ("../outside", InvalidNameError),
    ("..", InvalidNameError),
])
def test_loaders_refuse_missing_and_escaping_names(tmp_path, load, name, error):
    data = tmp_path / "data"
    (data / "keys").mkdir(parents=True)
    # A key file outside the keys directory must stay out of reach.
    (tmp_path / "data" / "outside.pub").write_text("{}")
    with pytest.raises(error) as e:
        load(str(data), name)
    assert e.value.args == (name,)


def damage(home, suffix, text):
    with open(os.path.join(home, "keys", "k" + suffix), "w") as f:
        f.write(text)


NOT_A_POINT = base64.b64encode(bytes([2] + [0] * 31)).decode()  # y = 2 has no x
SEED = base64.b64encode(bytes(range(32))).decode()


@pytest.mark.parametrize("suffix, text, load, error, message", [
    (".pub", "", load_verifying_key, CorruptedFileError,
     "invalid .pub file: EOF while parsing a value at line 1 column 0"),
    (".pub", "{", load_key_info, CorruptedFileError,
     "invalid .pub file: EOF while parsing an object at line 1 column 1"),
    (".pub", '{"v": 1}', export_public_key, CorruptedFileError,
     "invalid .pub file: missing field `algorithm` at line 1 column 8"),
    (".pub", None, load_verifying_key, InvalidKeyError,
     "signature error: Cannot decompress Edwards point"),
    (".key", "[", load_signing_key, CorruptedFileError,
     "invalid .key file: EOF while parsing a list at line 1 column 1"),
    (".key", '{"v": 1}', load_signing_key, CorruptedFileError,
     "invalid unencrypted .key file: missing field `algorithm`"),
    # Members out of order: the seed is described, never quoted.
    (".key", '["%s", 1, "ed25519", "k"]' % SEED, load_signing_key, CorruptedFileError,
     "invalid unencrypted .key file: invalid type: a string of 44 characters, expected u32"),
])
def test_damaged_key_files(home, suffix, text, load, error, message):
    generate_and_save(home, "k")
    if text is None:
        record = export_public_key(home, "k")
        record["pubkey"] = NOT_A_POINT
        text = json.dumps(record)
    damage(home, suffix, text)
    with pytest.raises(error) as e:
        load(home, "k")
    assert e.value.args == (message,)


def test_pub_file_with_another_name_is_corrupted(home):
    generate_and_save(home, "k")
    record = export_public_key(home, "k")
    record["name"] = "j"
    damage(home, ".pub", json.dumps(record))
    with pytest.raises(CorruptedFileError) as e:
        load_key_info(home, "k")
    assert e.value.args == ("k.pub: name field 'j' does not match filename",)
    # Export hands the record over as it is stored.
    assert export_public_key(home, "k")["name"] == "j"


def test_data_directory_that_is_a_file(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    with pytest.raises(TovrinIOError) as e:
        generate_and_save(str(blocker), "k")
    assert e.value.args[0].endswith("(os error 20)")


@pytest.mark.parametrize("call, message", [
    (lambda d: list_keys(), "list_keys() missing 1 required positional argument: 'dir'"),
    (lambda d: list_keys(d, d), "list_keys() takes 1 positional arguments but 2 were given"),
    (lambda d: load_key_info(d, "k", name="k"),
     "load_key_info() got multiple values for argument 'name'"),
    (lambda d: load_signing_key(d, "k", password="x"),
     "load_signing_key() got an unexpected keyword argument 'password'"),
    (lambda d: generate_and_save(d), "generate_and_save() missing 1 required positional "
     "argument: 'name'"),
    (lambda d: list_keys(d.encode()),
     "argument 'dir': 'bytes' object cannot be converted to 'PyString'"),
    (lambda d: list_keys(pathlib.Path(d)),
     "argument 'dir': 'PosixPath' object cannot be converted to 'PyString'"),
    (lambda d: load_verifying_key(None, "k"),
     "argument 'dir': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda d: generate_and_save(d, "k", 1),
     "argument 'owner': 'int' object cannot be converted to 'PyString'"),
    (lambda d: generate_and_save(d, "k", passphrase=b"x"),
     "argument 'passphrase': 'bytes' object cannot be converted to 'PyString'"),
    (lambda d: validate_key_name(name=3),
     "argument 'name': 'int' object cannot be converted to 'PyString'"),
])
def test_argument_errors(tmp_path, call, message):
    data = tmp_path / "data"
    with pytest.raises(TypeError) as e:
        call(str(data))
    assert str(e.value) == message
    assert not data.exists()


def test_default_tovrin_dir_takes_no_arguments():
    with pytest.raises(TypeError):
        default_tovrin_dir(1)
    with pytest.raises(TypeError):
        default_tovrin_dir(dir="x")


def test_str_subclass_is_text(tmp_path):
    class Path(str):
        pass
    generate_and_save(Path(tmp_path), Path("k"))
    assert [k.name for k in list_keys(Path(tmp_path))] == ["k"]


def test_nul_in_directory_is_refused(tmp_path):
    # Cut at the NUL, the path would name tmp_path itself.
    with pytest.raises(TovrinIOError):
        generate_and_save(str(tmp_path) + "\x00/elsewhere", "k")
    with pytest.raises(TovrinIOError):
        list_keys(str(tmp_path) + "\x00")
    assert list(tmp_path.iterdir()) == []


def test_lone_surrogate_raises_unicode_error(home):
    with pytest.raises(UnicodeEncodeError):
        generate_and_save(home, "k", owner="\ud800")


@pytest.mark.parametrize("env, expected", [
    ({b"TOVRIN_HOME": b"relative/dir "}, "relative/dir "),
    ({b"TOVRIN_HOME": b"~/x"}, "~/x"),
    ({b"TOVRIN_HOME": None, b"HOME": b"/home/u"}, "/home/u/.tovrin"),
    # Not valid Unicode: TOVRIN_HOME is passed over.
    ({b"TOVRIN_HOME": b"/t\xff", b"HOME": b"/home/u"}, "/home/u/.tovrin"),
    # Path bytes that are no UTF-8 come out replaced.
    ({b"TOVRIN_HOME": None, b"HOME": b"/h\xffme"}, "/h\ufffdme/.tovrin"),
])
def test_default_tovrin_dir(monkeypatch, env, expected):
    for key, value in env.items():
        if value is None:
            monkeypatch.delitem(os.environb, key, raising=False)
        else:
            monkeypatch.setitem(os.environb, key, value)
    assert default_tovrin_dir() == expected

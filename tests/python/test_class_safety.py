"""The record classes on both interpreters: no call from Python crashes the
interpreter, and classes and instances stay as immutable as it lets them be."""
import json
import sys
import weakref

import pytest

from exports import CLASSES
from tovrin_auth import Action, KeyPair, Receipt, generate_keypair, sign, sign_bilateral

PYPY = sys.implementation.name == "pypy"


# For the child processes: `use()` must raise TypeError naming `words`.
REFUSED = f"""
import tovrin_auth as t

CLASSES = {CLASSES!r}

def refused(use, words):
    try:
        use()
    except TypeError as e:
        assert words in str(e), (str(e), words)
    else:
        raise AssertionError(words)
"""


def getters(cls):
    return [n for n, v in vars(cls).items()
            if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]


def test_instances_without_a_record_raise_type_error(run_python):
    # CPython refuses object.__new__ for these classes; PyPy makes instances
    # that hold nothing, and reading one used to end the process.
    child = run_python(REFUSED, """
        import json, tempfile

        made = []
        for name in CLASSES:
            cls = getattr(t, name)
            try:
                empty = object.__new__(cls)
            except TypeError:
                continue
            made.append(name)
            uses = [lambda n=n: getattr(empty, n) for n, v in vars(cls).items()
                    if type(v).__name__ == "getset_descriptor" and not n.startswith("__")]
            uses += [lambda: repr(empty)] if name == "KeyPair" else []
            uses += [empty.to_json] if hasattr(cls, "to_json") else []
            for use in uses:
                refused(use, f"'{name}' object holds no record")

        if made:
            kp = t.generate_keypair()
            action, receipt = object.__new__(t.Action), object.__new__(t.Receipt)
            calls = [
                (lambda: t.sign(kp.secret_key, action, "a"), "action", "Action"),
                (lambda: t.sign_compound(kp.secret_key, action, None, "a"), "action", "Action"),
                (lambda: t.verify(receipt, kp.public_key), "receipt", "Receipt"),
                (lambda: t.sign_bilateral(kp.secret_key, receipt, None, "s"), "agent_receipt",
                 "Receipt"),
                (lambda: t.verify_bilateral(object.__new__(t.BilateralReceipt), kp.public_key),
                 "receipt", "BilateralReceipt"),
                (lambda: t.audit_append(tempfile.mkdtemp(), receipt), "receipt", "Receipt"),
            ]
            for call, param, name in calls:
                refused(call, f"argument '{param}': '{name}' object holds no record")
        # A slot of one class called on an instance of another.
        refused(lambda: vars(t.KeyPair)["__repr__"](t.Action("x")), "KeyPair")
        print(json.dumps(made))
    """)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == (CLASSES if PYPY else [])


def test_classes_cannot_be_changed_or_subclassed(run_python):
    # In a child: a class that did change would break every later test.
    child = run_python(REFUSED, """
        def subclass(cls):
            class Sub(cls):
                pass

        for name in CLASSES:
            cls = getattr(t, name)
            attr = next(n for n, v in vars(cls).items()
                        if type(v).__name__ == "getset_descriptor" and not n.startswith("__"))
            before = vars(cls)[attr]
            refused(lambda: setattr(cls, attr, property(lambda self: "changed")), "immutable type")
            refused(lambda: delattr(cls, attr), "immutable type")
            refused(lambda: setattr(cls, "__init_subclass__", classmethod(lambda c: None)),
                    "immutable type")
            refused(lambda: subclass(cls), "is not an acceptable base type")
            assert vars(cls)[attr] is before, name
    """)
    assert child.returncode == 0, child.stderr


def instances():
    kp = generate_keypair()
    r = sign(kp.secret_key, Action("t", {"a": 1}), "agent")
    b = sign_bilateral(kp.secret_key, r, None, "srv")
    return [Action("t"), r, r.signer, kp, b, b.server, b.response]


@pytest.mark.parametrize("obj", instances(), ids=lambda o: type(o).__name__)
def test_instances_are_closed(obj):
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        vars(obj)
    other = Receipt if type(obj) is KeyPair else KeyPair
    with pytest.raises(TypeError, match="__class__ assignment"):
        object.__setattr__(obj, "__class__", other)
    assert type(obj) is not other


@pytest.mark.parametrize("obj", instances()[:2], ids=lambda o: type(o).__name__)
def test_what_only_pypy_leaves_open(obj):
    with pytest.raises(AttributeError, match="not writable"):
        object.__setattr__(obj, getters(type(obj))[0], "changed")
    # PyPy keeps an attribute dict and weak reference support for every
    # object of an extension type; object.__setattr__ reaches that dict, but
    # never the record.
    if PYPY:
        assert weakref.ref(obj)() is obj
        object.__setattr__(obj, "stray", 1)
        assert obj.stray == 1
    else:
        with pytest.raises(TypeError):
            weakref.ref(obj)
        with pytest.raises(AttributeError):
            object.__setattr__(obj, "stray", 1)

"""Subclasses of str, list and tuple whose methods lie or raise, and the entry
points where such values reach the module. Run as a script in a child process
(`python held_values.py text <entry>` or `... items <entry>`), it prints, as
JSON, what each variant gives at that entry point: the plain value's result or
exception is what every variant must give, since the module reads a value by
what it holds. A child, because such values used to crash the process."""
import json
import os
import sys
import tempfile

import tovrin_auth as t

IS_PYPY = sys.implementation.name == "pypy"


class Boom(Exception):
    pass


def boom(self, *args):
    raise Boom("override ran")


# Comparisons and __hash__ are not among them: the interpreter's own dict and
# attribute lookups use those.
_STR_METHODS = ("__str__", "__repr__", "__format__", "__iter__", "__getitem__", "__contains__",
                "encode", "__add__", "__radd__", "__mul__", "__mod__", "startswith",
                "__getnewargs__")

# Each a str subclass's overrides.
STR_VARIANTS = {
    "plain": None,
    "len 0": {"__len__": lambda s: 0},
    "len 3": {"__len__": lambda s: 3},
    "len 64": {"__len__": lambda s: 64},
    "len 10**7": {"__len__": lambda s: 10**7},
    "len raises": {"__len__": boom},
    "other methods": {m: boom for m in _STR_METHODS},
}

_ITEM_METHODS = ("__getitem__", "__iter__", "__reversed__", "__contains__", "index", "count",
                 "__add__", "__mul__", "__eq__", "copy")

# Each a list or tuple subclass's overrides.
ITEM_VARIANTS = {
    "plain": None,
    "len 0": {"__len__": lambda s: 0},
    "len 1": {"__len__": lambda s: 1},
    "len 5": {"__len__": lambda s: 5},
    "len 2**62": {"__len__": lambda s: 2**62},
    "len raises": {"__len__": boom},
    "items lie": {"__getitem__": lambda s, i: "G", "__iter__": lambda s: iter("xyz")},
    "methods raise": {m: boom for m in _ITEM_METHODS},
}


def variant(base, overrides, value):
    if overrides is None:
        return base(value)
    return type("Hostile", (base,), dict(overrides))(value)


def outcome(fn):
    try:
        return ["ok", repr(fn())]
    except Exception as e:  # the plain value's exception is part of what must match
        return [type(e).__name__, str(e)]


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


class _Arg:
    """An exception argument whose str() is the text under test."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def _refused_index(s):
    class Index:
        def __index__(self):
            raise TypeError(_Arg(s))
    return Index()


def _named(s):
    """An instance of a class whose __qualname__ reads as `s`."""
    class Named(type):
        def __getattribute__(cls, name):
            return s if name == "__qualname__" else super().__getattribute__(name)
    return Named("Odd", (), {})()


def _with_passphrase(s, root):
    t.generate_and_save(root, "k", passphrase=s)
    return [outcome(lambda: len(t.load_signing_key(root, "k", passphrase=p)))
            for p in ("correct horse", "")]


_KEY = t.generate_keypair()
_HASH = "sha256:" + "0" * 64

# name: (call(value, scratch directory), the text the value holds)
TEXT_ENTRIES = {
    "text value": (lambda s, root: t.Action("t", s).params, "abc\u00e9\U0001f600"),
    "text with a lone surrogate": (lambda s, root: t.Action("t", s).params, "a\ud800b"),
    "dict key": (lambda s, root: t.Action("t", {s: 1, "b": 2}).params, "k\u00e9y"),
    "text parameter": (lambda s, root: t.Action(s, transport=s).transport, "sse"),
    "signer name": (lambda s, root: (lambda r: [r.signer.name, t.verify(r, _KEY.public_key)])(
        t.sign(_KEY.secret_key, t.Action("t"), s)), "agent"),
    "data directory": (lambda s, root: (t.generate_and_save(s, "k").name, files_under(root)),
                       None),
    "passphrase": (_with_passphrase, "correct horse"),
    "keyword name, fast call": (lambda s, root: t.list_keys(**{s: root}), "dir"),
    "unknown keyword name, fast call": (lambda s, root: t.list_keys(**{s: root}), "dirx"),
    "keyword name, constructor": (lambda s, root: t.Action("t", **{s: "x"}).target, "target"),
    "unknown keyword name, constructor": (lambda s, root: t.Action("t", **{s: "x"}), "targetx"),
    "keyword value, fast call": (
        lambda s, root: t.Action.hash_only("t", _HASH, target=s).target, "here"),
    "keyword value, constructor": (lambda s, root: t.Action("t", target=s).target, "here"),
    "read-only attribute name": (lambda s, root: setattr(t.Action("t"), s, 1), "tool"),
    "unknown attribute name": (lambda s, root: setattr(t.Action("t"), s, 1), "nope"),
    "since text": (lambda s, root: t.audit_query(root, since=s), "24h"),
    "bad since text": (lambda s, root: t.audit_query(root, since=s), "24x"),
    "type name in a conversion": (lambda s, root: t.Action("t", _named(s)), "Odd"),
    "type name in an argument": (lambda s, root: t.Action(_named(s)), "Odd"),
    "reworded argument error": (lambda s, root: t.audit_query(root, limit=_refused_index(s)),
                                "no index"),
}

_ITEMS = [1, "b", {"c": [2.5, None]}]

# name: call(value) for a list or tuple value
ITEM_ENTRIES = {
    "params": lambda v: t.Action("t", v).params,
    "nested in a dict": lambda v: t.Action("t", {"a": v}).params,
    "nested in a list": lambda v: t.Action("t", [v, v]).params,
    "response content": lambda v: t.sign_compound(
        _KEY.secret_key, t.Action("t"), v, "agent").response.content_hash,
}


def run_text(entry):
    call, text = TEXT_ENTRIES[entry]
    results = {}
    for name, overrides in STR_VARIANTS.items():
        with tempfile.TemporaryDirectory() as root:
            held = os.path.join(root, "inner") if text is None else text
            results[name] = outcome(lambda: call(variant(str, overrides, held), root))
    return results


def pypy_fills_tuples_by_len(base, name):
    """PyPy sizes the C form of a tuple subclass by its __len__ and fills it
    from its __iter__ when it hands the tuple to any extension, before the
    extension's code runs: a length they disagree on raises ValueError there,
    or overruns the allocation (a length of 2**62 ends the process)."""
    return IS_PYPY and base == "tuple" and name.startswith("len ") and name != "len raises"


def run_items(base, entry):
    call = ITEM_ENTRIES[entry]
    results = {}
    for name, overrides in ITEM_VARIANTS.items():
        if pypy_fills_tuples_by_len(base, name):
            continue
        held = variant({"list": list, "tuple": tuple}[base], overrides, _ITEMS)
        results[name] = outcome(lambda: call(held))
    return results


if __name__ == "__main__":
    kind, *rest = sys.argv[1:]
    print(json.dumps(run_text(*rest) if kind == "text" else run_items(*rest)))

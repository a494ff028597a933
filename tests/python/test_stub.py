"""The type stub shipped beside the extension, held to real values.

stubtest (scripts/typecheck.sh) checks names, parameters and defaults; it cannot
see what a function returns, what an attribute holds or what an exception class
derives from. These tests read the stub as a syntax tree, so they run on every
interpreter, and check each of those against the module as built.
"""
import ast
import pathlib

import pytest

import tovrin_auth as t
from tovrin_auth import _tovrin

STUB = ast.parse((pathlib.Path(_tovrin.__file__).parent / "_tovrin.pyi").read_text())
CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}
FUNCTIONS = {n.name: n for n in STUB.body if isinstance(n, ast.FunctionDef)}
ALIASES = {n.target.id: n.value for n in STUB.body if isinstance(n, ast.AnnAssign) and n.value}
BUILTINS = {"str": str, "int": int, "float": float, "bool": bool, "dict": dict, "list": list}


def conforms(value, note):
    """Whether `value` is of the type the stub writes as `note`."""
    if isinstance(note, ast.BinOp) and isinstance(note.op, ast.BitOr):
        return conforms(value, note.left) or conforms(value, note.right)
    if isinstance(note, ast.Constant) and note.value is None:
        return value is None
    if isinstance(note, ast.Subscript):
        assert ast.unparse(note.value) == "list", ast.unparse(note)
        return type(value) is list and all(conforms(v, note.slice) for v in value)
    name = note.id
    if name == "Any":
        return True
    if name in ALIASES:
        return conforms(value, ALIASES[name])
    if name in BUILTINS:
        # Exact: an int attribute that gave True would be a fault, not a match.
        return type(value) is BUILTINS[name]
    if is_typed_dict(name):
        return typed_dict_conforms(value, name)
    return type(value) is getattr(_tovrin, name)


def bases(name):
    return [ast.unparse(b) for b in CLASSES[name].bases]


def is_typed_dict(name):
    while name in CLASSES and bases(name):
        name = bases(name)[0]
    return name == "TypedDict"


def typed_dict_conforms(value, name):
    required, optional = {}, {}
    while name in CLASSES:
        node = CLASSES[name]
        total = not any(k.arg == "total" and k.value.value is False for k in node.keywords)
        for field in node.body:
            (required if total else optional)[field.target.id] = field.annotation
        name = bases(name)[0]
    fields = {**required, **optional}
    return (type(value) is dict and set(required) <= set(value) <= set(fields)
            and all(conforms(v, fields[k]) for k, v in value.items()))


def properties(cls):
    return {f.name: f.returns for f in CLASSES[cls].body if isinstance(f, ast.FunctionDef)
            and any(ast.unparse(d) == "property" for d in f.decorator_list)}


def methods(cls):
    return {f"{cls}.{f.name}": f.returns for f in CLASSES[cls].body
            if isinstance(f, ast.FunctionDef) and f.name not in properties(cls)}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    """One result of every function and method, and one object of every class."""
    home = str(tmp_path_factory.mktemp("home"))
    pair = t.generate_keypair()
    action = t.Action("stub-check", {"k": [1, 2.5, None]}, session="s")
    receipt = t.sign(pair.secret_key, action, "agent")
    compound = t.sign_compound(pair.secret_key, action, {"out": 1}, "agent")
    bilateral = t.sign_bilateral(pair.secret_key, receipt, "done", "server")
    info = t.generate_and_save(home, "agent", owner="me")
    # Optional attributes are read both set and unset.
    clean_home = str(tmp_path_factory.mktemp("clean"))
    unset = [t.Action.hash_only("t", "h"), t.generate_and_save(home, "other"),
             t.audit_verify_chain(clean_home)]
    record = t.audit_append(home, receipt)
    # A changed tool name breaks the chain at the first line and its signature.
    day = next((pathlib.Path(home) / "audit").glob("*.jsonl"))
    day.write_text(day.read_text().replace("stub-check", "stub-check!", 1))
    chain = t.audit_verify_chain(home)
    checked = t.audit_verify_signatures(home, since="1d", limit=5)
    calls = {
        "generate_keypair": pair, "sign": receipt, "verify": t.verify(receipt, pair.public_key),
        "sign_compound": compound, "verify_any": t.verify_any(compound.to_json(), pair.public_key),
        "sign_bilateral": bilateral,
        "verify_bilateral": t.verify_bilateral(bilateral, pair.public_key),
        "validate_key_name": t.validate_key_name("agent"),
        "default_tovrin_dir": t.default_tovrin_dir(), "generate_and_save": info,
        "load_signing_key": t.load_signing_key(home, "agent"),
        "load_verifying_key": t.load_verifying_key(home, "agent"),
        "load_key_info": t.load_key_info(home, "agent"), "list_keys": t.list_keys(home),
        "export_public_key": t.export_public_key(home, "agent"), "audit_append": record,
        "audit_query": t.audit_query(home, since="1d"), "audit_verify_chain": chain,
        "audit_verify_signatures": checked,
        "Action.__new__": action, "Action.hash_only": t.Action.hash_only("t", "h", target="x"),
    }
    assert calls["audit_query"] and calls["list_keys"], "an empty list would check nothing"
    for cls, obj in [("Receipt", receipt), ("CompoundReceipt", compound),
                     ("BilateralReceipt", bilateral)]:
        calls[f"{cls}.to_json"] = obj.to_json()
        calls[f"{cls}.from_json"] = getattr(t, cls).from_json(obj.to_json())
    objects = {}
    for o in [action, receipt.signer, receipt, compound.response, compound, pair, info, record,
              chain.break_point, chain, checked.failures[0], checked, bilateral.server,
              bilateral, *unset]:
        objects.setdefault(type(o).__name__, []).append(o)
    return calls, objects


def test_every_class_and_function_of_the_module_is_in_the_stub():
    stubbed = set(CLASSES) | set(FUNCTIONS)
    assert [n for n in _tovrin.__all__ if n != "__version__" and n not in stubbed] == []


@pytest.mark.parametrize("name", [n for n in CLASSES if n in _tovrin.__all__])
def test_class_bases_and_constructors(name):
    cls = getattr(_tovrin, name)
    assert bases(name) == [b.__name__ for b in cls.__bases__ if b is not object]
    # Of the record classes only Action can be made from Python.
    if not issubclass(cls, BaseException):
        constructors = [f for f in CLASSES[name].body
                        if isinstance(f, ast.FunctionDef) and f.name in ("__new__", "__init__")]
        assert bool(constructors) == (name == "Action")


def test_return_types(made):
    calls, _ = made
    notes = {n: f.returns for n, f in FUNCTIONS.items()}
    for cls in _tovrin.__all__:
        if cls in CLASSES:
            notes.update(methods(cls))
    assert sorted(calls) == sorted(notes)
    wrong = {n: ast.unparse(notes[n]) for n in notes if not conforms(calls[n], notes[n])}
    assert wrong == {}


def test_attribute_types(made):
    _, objects = made
    classes = [n for n in CLASSES if n in _tovrin.__all__ and properties(n)]
    assert sorted(objects) == sorted(classes)
    wrong = {f"{c}.{a}": ast.unparse(note) for c in classes for a, note in properties(c).items()
             if not all(conforms(getattr(o, a), note) for o in objects[c])}
    assert wrong == {}

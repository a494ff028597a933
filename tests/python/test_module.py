import importlib
import sys

import pytest

import tovrin_auth
from exports import ALL, CLASSES, EXCEPTIONS, VERSION
from tovrin_auth import _tovrin

def test_version():
    assert _tovrin.__version__ == VERSION
    assert tovrin_auth.__version__ == VERSION


def test_module_docstring_is_empty():
    assert _tovrin.__doc__ == ""


def test_all_lists_names_in_order_of_adding():
    names = _tovrin.__all__
    # Each added exactly once, functions in registration order.
    assert names == ALL
    for name in names:
        assert getattr(_tovrin, name) is getattr(tovrin_auth, name)
    assert tovrin_auth.__all__ == names


def test_exception_hierarchy():
    base = tovrin_auth.TovrinError
    assert base.__bases__ == (Exception,)
    assert base.__module__ == "tovrin_auth"
    assert base.__doc__ is None
    for name in EXCEPTIONS[1:]:
        cls = getattr(tovrin_auth, name)
        assert cls.__bases__ == (base,)
        assert cls.__name__ == name
        assert cls.__module__ == "tovrin_auth"
        assert cls.__doc__ is None
    assert not issubclass(tovrin_auth.TovrinIOError, OSError)
    assert not issubclass(tovrin_auth.SerializeError, ValueError)


def test_panic_exception_is_not_exposed():
    assert not hasattr(_tovrin, "PanicException")
    assert "PanicException" not in _tovrin.__all__


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_and_bare_named(name):
    cls = getattr(tovrin_auth, name)
    assert cls.__name__ == name
    assert cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_second_import_gives_same_objects():
    module = _tovrin
    classes = [getattr(module, n) for n in EXCEPTIONS + CLASSES]
    saved = {k: v for k, v in sys.modules.items() if k.startswith("tovrin_auth")}
    try:
        for k in saved:
            del sys.modules[k]
        again = importlib.import_module("tovrin_auth._tovrin")
        # PyPy re-creates extension modules from a cached copy of their
        # namespace instead of calling the initialiser again.
        if sys.implementation.name == "cpython":
            assert again is module
        assert [getattr(again, n) for n in EXCEPTIONS + CLASSES] == classes
        # The package re-exports the very same classes, so except clauses
        # written against the first import keep working.
        package = importlib.import_module("tovrin_auth")
        assert package.TovrinError is classes[0]
    finally:
        sys.modules.update(saved)


SUBINTERPRETER = """
    import sys
    import _testcapi
    if sys.argv[-1] == "main-first":
        import tovrin_auth
    assert _testcapi.run_in_subinterp("import tovrin_auth") == -1
    import tovrin_auth
    assert callable(tovrin_auth.sign) and callable(tovrin_auth._tovrin.sign)
    del sys.modules["tovrin_auth"], sys.modules["tovrin_auth._tovrin"]
    import tovrin_auth
    assert tovrin_auth.verify(tovrin_auth.sign(tovrin_auth.generate_keypair().secret_key,
                                               tovrin_auth.Action("t"), "a"),
                              tovrin_auth.generate_keypair().public_key) is False
"""


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="CPython's subinterpreters")
@pytest.mark.parametrize("order", ["main-first", "subinterpreter-first"])
def test_import_in_a_subinterpreter_is_refused(run_python, order):
    pytest.importorskip("_testcapi")
    # A subinterpreter handed the process's one module would clear its
    # namespace on ending, leaving the main interpreter's module broken.
    child = run_python(SUBINTERPRETER.replace("sys.argv[-1]", repr(order)))
    assert child.returncode == 0, child.stderr
    assert ("ImportError: tovrin_auth cannot be imported in a subinterpreter; "
            "it runs in the main interpreter only") in child.stderr

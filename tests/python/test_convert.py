import collections
import datetime
import decimal
import math
import os
import random
import sys
import time

import pytest

from deep_values import BOUND, nested_dicts, nested_lists
from finalizers import at_every_collection
from tovrin_auth import Action

IS_PYPY = sys.implementation.name == "pypy"
# Makes the helper modules of this folder importable in a child process.
IMPORT_HELPERS = f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})"


def roundtrip(value):
    return Action("t", value).params


class Pairs(collections.abc.Mapping):
    """A mapping that is no dict, in a fixed key order."""

    def __init__(self, items):
        self._items = list(items)

    def __getitem__(self, key):
        return dict(self._items)[key]

    def __iter__(self):
        return iter(k for k, _ in self._items)

    def __len__(self):
        return len(self._items)


class Seq(collections.abc.Sequence):
    def __init__(self, *items):
        self._items = items

    def __getitem__(self, i):
        return self._items[i]

    def __len__(self):
        return len(self._items)


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (0, 0),
        (-1, -1),
        (2**53 + 1, 2**53 + 1),
        (18446744073709551615, 18446744073709551615),
        (-9223372036854775808, -9223372036854775808),
        (1.0, 1.0),
        (-2.5e-300, -2.5e-300),
        ("", ""),
        ("é\u2028\U0001f600\x00", "é\u2028\U0001f600\x00"),
        ([], []),
        ({}, {}),
        ((1, "a"), [1, "a"]),
        ([1, [2, [3, {}]]], [1, [2, [3, {}]]]),
        ({1.5}, [1.5]),
        (frozenset(["x"]), ["x"]),
        (range(3), [0, 1, 2]),
        (collections.deque([1, 2]), [1, 2]),
        (Seq("a", None), ["a", None]),
        (memoryview(b"ab"), [97, 98]),
        ({"b": 1, "a": 2, "B": 3}, {"B": 3, "a": 2, "b": 1}),
        ({"é": 1, "z": 2, "\U0001f600": 3, "\uffff": 4}, {"z": 2, "é": 1, "\uffff": 4, "\U0001f600": 3}),
        (Pairs([("y", (1,)), ("x", {"k": True})]), {"x": {"k": True}, "y": [1]}),
        (collections.OrderedDict([("b", 1), ("a", 2)]), {"a": 2, "b": 1}),
        (float("nan"), None),
        (float("inf"), None),
        ([float("-inf")], [None]),
    ],
)
def test_values_convert_and_read_back(value, expected):
    got = roundtrip(value)
    assert got == expected
    assert type(got) is type(expected)
    if isinstance(expected, dict):
        assert list(got) == list(expected)


def test_bool_is_not_an_integer():
    assert roundtrip([True, False, 1, 0]) == [True, False, 1, 0]
    assert [type(v) for v in roundtrip([True, 1])] == [bool, int]


def test_negative_zero_and_integral_float_stay_floats():
    z, one = roundtrip([-0.0, 1.0])
    assert type(z) is float and math.copysign(1.0, z) == -1.0
    assert type(one) is float


def test_int_and_float_subclasses():
    class MyInt(int):
        pass

    class MyFloat(float):
        pass

    assert roundtrip([MyInt(7), MyFloat(0.5)]) == [7, 0.5]


def test_subclasses_convert_by_their_stored_value():
    # Their own conversion methods are not consulted, on either interpreter.
    def refuse(self):
        raise AssertionError("not used")

    subclasses = [type(f"My{base.__name__}", (base,), {m: refuse for m in methods})
                  for base, methods in [(int, ("__index__", "__int__", "__float__")),
                                        (float, ("__float__", "__index__", "__int__")),
                                        (str, ("__str__",))]]
    my_int, my_float, my_str = subclasses
    assert roundtrip([my_int(7), my_float(1.5), my_float(float("nan")), my_str("é")]) == \
        [7, 1.5, None, "é"]


NO_COLLECTIONS_IN_CALLS = pytest.mark.skipif(
    IS_PYPY, reason="PyPy has no collection thresholds, and runs finalizers between bytecodes: "
    "never inside these calls, which run none")


@NO_COLLECTIONS_IN_CALLS
@pytest.mark.parametrize("states", [
    ({"a": "VALUE_A", "b": "VALUE_B"}, {"b": "VALUE_B", "c": "VALUE_C"}),  # a member replaced
    ({"a": "VALUE_A", "b": "VALUE_B"}, {"b": "VALUE_B"}),  # a member deleted
], ids=["replaced", "deleted"])
def test_dict_converts_as_it_stood_at_one_moment(states):
    # A finalizer switches the dict between two states at every collection.
    # Keys and values read by two calls, with a collection in between, made
    # a dict of both states, or ran out of values. Which of the two calls a
    # collection falls in depends on the count it starts from: each state is
    # the first one in turn.
    for first, second in (states, states[::-1]):
        for _ in range(10):
            d = dict(first)

            def switch(d=d, first=first, second=second):
                now = second if d == first else first
                d.clear()
                d.update(now)

            with at_every_collection(switch):
                got = roundtrip(d)
            assert got in states


def _outcome(value):
    try:
        return roundtrip(value)
    except Exception as e:  # the plain value's error is part of what must match
        return type(e), e.args


_INT_OVERRIDES = ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__bool__",
                  "__index__", "__int__", "__float__", "__add__", "__radd__", "__sub__",
                  "__or__", "__ror__", "__and__", "__rshift__", "__neg__", "__pos__",
                  "__abs__", "__trunc__")
_DICT_OVERRIDES = ("__iter__", "keys", "values", "items", "__getitem__", "get",
                   "__contains__", "copy", "__eq__")


def _recording(base, names, calls):
    def override(name):
        def method(self, *args):
            calls.append(name)
            raise AssertionError(f"{name} ran")
        return method
    return type(f"Hostile{base.__name__}", (base,), {n: override(n) for n in names})


@pytest.mark.parametrize("number", [5, -5, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -2**63,
                                    -2**63 - 1, 2**127, 2**200, -2**200])
def test_int_subclass_converts_as_its_value_and_runs_none_of_its_methods(number):
    calls = []
    hostile = _recording(int, _INT_OVERRIDES, calls)
    assert _outcome({"n": hostile(number)}) == _outcome({"n": number})
    assert calls == []


# __len__ lies rather than records: PyPy itself asks a dict subclass's length
# when handing it to any extension, so only its answer must not count.
@pytest.mark.parametrize("length", [0, 1, 5, None])
@pytest.mark.parametrize("nested", [False, True])
def test_dict_subclass_converts_as_its_members(length, nested):
    calls = []
    overrides = {"__len__": lambda self: length} if length is not None else {}
    hostile = type("Lying", (_recording(dict, _DICT_OVERRIDES, calls),), overrides)
    members = {"b": [1, {"c": 2}], "a": 1, "é": None}
    value, plain = hostile(members), dict(members)
    if nested:
        value, plain = [{"x": value}], [{"x": plain}]
    assert _outcome(value) == _outcome(plain)
    assert calls == []


def _local_class_instance():
    class Local:
        pass

    return Local()


@pytest.mark.parametrize(
    "value, exc_type, message",
    [
        (18446744073709551616, Exception, "JSON number out of range"),
        (2**128 - 1, Exception, "JSON number out of range"),
        (-9223372036854775809, Exception, "JSON number out of range"),
        (-(2**127), Exception, "JSON number out of range"),
        (b"ab", Exception, "invalid type: byte array, expected any valid JSON value"),
        (bytearray(b"ab"), TypeError,
         "unexpected type: 'bytearray' object cannot be converted to 'PyBytes'"),
        ({1: "a"}, TypeError, "unexpected type: 'int' object cannot be converted to 'PyString'"),
        ({None: object()}, TypeError,
         "unexpected type: 'NoneType' object cannot be converted to 'PyString'"),
        (Pairs([("a", 1), (2, 3)]), TypeError,
         "unexpected type: 'int' object cannot be converted to 'PyString'"),
        (datetime.datetime(2024, 1, 1), TypeError, "unsupported type datetime"),
        (decimal.Decimal("1.5"), TypeError, "unsupported type Decimal"),
        ([1, object()], TypeError, "unsupported type object"),
        ((x for x in ()), TypeError, "unsupported type generator"),
        (_local_class_instance(), TypeError,
         "unsupported type _local_class_instance.<locals>.Local"),
    ],
)
def test_values_refused(value, exc_type, message):
    with pytest.raises(Exception) as info:
        Action("t", value)
    assert type(info.value) is exc_type
    assert info.value.args == (message,)


@pytest.mark.parametrize("value", [2**128, -(2**127) - 1, 2**200, -(2**200)])
def test_integers_beyond_128_bits_raise_overflow_error(value):
    with pytest.raises(OverflowError):
        Action("t", value)


def test_mapping_keys_and_values_alternate():
    # The first failure in key 0, value 0, key 1, value 1 order is raised.
    with pytest.raises(TypeError, match="unsupported type object"):
        Action("t", {"a": object(), 2: 1})
    with pytest.raises(TypeError, match="'int' object cannot be converted"):
        Action("t", {"a": 1, 2: object()})


def test_lone_surrogate_in_content():
    for value in ["\ud800", {"\udfff": 1}, ["ok", "\ud834"]]:
        with pytest.raises(UnicodeEncodeError):
            Action("t", value)


class Shifty(collections.abc.Sequence):
    """Reports a different length on each call."""

    def __init__(self):
        self.calls = 0

    def __len__(self):
        self.calls += 1
        return self.calls

    def __getitem__(self, i):
        raise AssertionError("must not be indexed")


def test_length_change_between_reads():
    with pytest.raises(ValueError) as info:
        Action("t", Shifty())
    assert info.value.args == ("expected sequence of length 1, got 2",)


class Boom(Exception):
    pass


class FailingSequence(collections.abc.Sequence):
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise Boom(i)


class FailingMapping(collections.abc.Mapping):
    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(["a"])

    def __len__(self):
        return 1

    def keys(self):
        raise Boom("keys")


class FailingLen(collections.abc.Sequence):
    def __len__(self):
        raise Boom("len")

    def __getitem__(self, i):
        return i


@pytest.mark.parametrize("value", [FailingSequence(), FailingMapping(), FailingLen()])
def test_object_exceptions_pass_unchanged(value):
    with pytest.raises(Boom):
        Action("t", value)


class Overstated(collections.abc.Sequence):
    """Claims a huge length; indexing past its one item fails."""

    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if i:
            raise IndexError(i)
        return "only"


class OverstatedList(list):
    def __init__(self, length):
        super().__init__(["only"])
        self.length = length

    def __len__(self):
        return self.length


@pytest.mark.parametrize("length", [2**62, 10**9])
def test_overstated_length_raises_the_objects_own_error(length):
    # Nothing is reserved from a length the object reports.
    with pytest.raises(IndexError):
        Action("t", Overstated(length))
    # A list's own length is what it holds, whatever its __len__ says.
    assert Action("t", OverstatedList(length)).params == ["only"]


class RepeatedKeys(collections.abc.Mapping):
    """A mapping whose keys() repeats a key."""

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(["b", "a"])

    def __len__(self):
        return 3

    def keys(self):
        return ["b", "a", "b"]

    def values(self):
        return [1, 2, 3]


def test_later_member_of_a_repeated_key_wins():
    assert roundtrip(RepeatedKeys()) == {"a": 2, "b": 3}


@pytest.mark.parametrize("order", ["random", "reversed"])
def test_large_dict_converts_in_linearithmic_time(order):
    # Sorting members by inserting each into place took minutes here.
    keys = [f"k{i:06d}" for i in range(100_000)]
    if order == "random":
        random.Random(7).shuffle(keys)
    else:
        keys.reverse()
    d = dict.fromkeys(keys, 1)
    start = time.perf_counter()
    a = Action("t", d)
    assert time.perf_counter() - start < 2.0
    assert list(a.params) == sorted(keys)


def test_abc_check_failure_is_unraisable_and_not_a_match(monkeypatch):
    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)

    class Evasive:
        @property
        def __class__(self):
            raise Boom("no class")

    with pytest.raises(TypeError, match="^unsupported type "):
        Action("t", Evasive())
    assert seen and all(isinstance(u.exc_value, Boom) for u in seen)


def test_converted_values_are_copies():
    params = {"a": [1, 2]}
    action = Action("t", params)
    params["a"].append(3)
    first = action.params
    assert first == {"a": [1, 2]}
    first["a"].append(4)
    second = action.params
    assert second == {"a": [1, 2]}
    assert second is not first and second["a"] is not first["a"]


TOO_DEEP = f"nesting deeper than {BOUND} levels cannot be converted to JSON"


def test_nesting_up_to_the_bound_converts():
    assert roundtrip(nested_lists(BOUND)) == nested_lists(BOUND)
    assert roundtrip(nested_dicts(BOUND)) == nested_dicts(BOUND)
    mixed = [nested_lists(BOUND - 1), {"k": nested_lists(BOUND - 2)}]
    assert roundtrip(mixed) == mixed


@pytest.mark.parametrize("build", [lambda: nested_lists(BOUND + 1),
                                   lambda: nested_dicts(BOUND + 1),
                                   lambda: [1, {"k": nested_lists(BOUND - 1)}],
                                   lambda: nested_lists(100000)])
def test_nesting_past_the_bound_is_refused(build):
    with pytest.raises(ValueError) as info:
        Action("t", build())
    assert info.value.args == (TOO_DEEP,)


def self_containing_list():
    a = []
    a.append(a)
    return a


def self_containing_dict():
    d = {}
    d["d"] = d
    return d


def mutual_containers():
    a, b = [], {}
    a.append(b)
    b["a"] = a
    return a


@pytest.mark.parametrize("build", [self_containing_list, self_containing_dict, mutual_containers])
def test_container_that_contains_itself_is_refused(build):
    with pytest.raises(ValueError) as info:
        Action("t", build())
    assert info.value.args == (TOO_DEEP,)


@pytest.mark.parametrize("stack", [None, 1 << 20], ids=["main thread", "1 MiB thread"])
@pytest.mark.parametrize("nested", ["nested_lists", "nested_dicts"])
def test_conversions_started_inside_a_conversion_share_the_recursion_limit(run_python, nested,
                                                                           stack):
    # Each conversion counts its own depth from 0 and stays within the bound;
    # nested inside one another they used to run the thread out of stack. A
    # level takes more stack than the interpreter allows a call (3.13 allows
    # 10,000 calls), which a thread with a smaller stack shows.
    child = run_python(IMPORT_HELPERS, f"BOUND = {BOUND}; STACK = {stack}",
                       f"from deep_values import {nested} as nested", """
        import threading
        from tovrin_auth import Action

        class Reentrant(set):
            # Converts, as it is iterated, a value nested deeply around the
            # next level.
            def __init__(self, inner):
                super().__init__()
                self.inner = inner

            def __iter__(self):
                Action("t", nested(BOUND - 4, self.inner))
                yield 1

        def run():
            value = None
            for _ in range(300):
                value = Reentrant(value)
            try:
                Action("t", value)
            except Exception as e:
                print(type(e).__name__, e)
            # The recursion count is back where it was.
            print(Action("t", nested(BOUND)).params == nested(BOUND))

        if STACK is None:
            run()
        else:
            threading.stack_size(STACK)
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
    """)
    assert (child.returncode, child.stderr) == (0, "")
    assert child.stdout.splitlines() == [
        "RecursionError maximum recursion depth exceeded while converting a value to JSON", "True"]


@NO_COLLECTIONS_IN_CALLS
def test_lists_read_back_are_whole_before_anything_can_reach_them(run_python):
    # A finalizer reading every list it can reach, while params are read
    # back: a list filled one made item at a time had empty places then.
    child = run_python(IMPORT_HELPERS, """
        import gc
        from finalizers import at_every_collection
        from tovrin_auth import Action

        def read_every_list():
            for o in gc.get_objects():
                if type(o) is list:
                    for _ in o:
                        pass

        value = [[i] for i in range(3000)]
        action = Action("t", value)
        with at_every_collection(read_every_list, times=50):
            params = action.params
        print(params == value)
    """)
    assert (child.returncode, child.stdout, child.stderr) == (0, "True\n", "")

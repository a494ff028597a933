"""Values are read by what they hold: a subclass of str, list or tuple whose
methods lie or raise gives exactly what the plain value gives, at every entry
point, on both interpreters. Each entry point runs in a child process, since
such values used to crash it."""
import json
import os
import subprocess
import sys

import pytest

from held_values import IS_PYPY, ITEM_ENTRIES, TEXT_ENTRIES

HELPER = os.path.join(os.path.dirname(__file__), "held_values.py")
BOOM = ["Boom", "override ran"]


def outcomes(cwd, *args):
    # In a scratch directory: a path cut short names a directory below it.
    child = subprocess.run([sys.executable, HELPER, *args], capture_output=True, text=True,
                           timeout=300, cwd=cwd)
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


def pypy_asked_the_length(name, got, plain):
    """PyPy asks a str subclass's __len__ itself when it hands the object to
    an extension; when that raises, its exception comes out (and a type name
    that cannot be read reads as "unknown")."""
    if not IS_PYPY or name != "len raises":
        return False
    return got == BOOM or (got[0] == plain[0] and got[1] == plain[1].replace("Odd", "unknown"))


@pytest.mark.parametrize("entry", list(TEXT_ENTRIES))
def test_str_subclasses_give_what_the_plain_text_gives(entry, tmp_path):
    results = outcomes(tmp_path, "text", entry)
    plain = results.pop("plain")
    for name, got in results.items():
        assert got == plain or pypy_asked_the_length(name, got, plain), (name, got, plain)


@pytest.mark.parametrize("entry", list(ITEM_ENTRIES))
@pytest.mark.parametrize("base", ["list", "tuple"])
def test_list_and_tuple_subclasses_give_what_the_plain_list_gives(base, entry, tmp_path):
    results = outcomes(tmp_path, "items", base, entry)
    plain = results.pop("plain")
    assert plain[0] == "ok"
    # PyPy asks the length, and fills a tuple subclass from its __iter__,
    # when it hands the value over: what those raise comes out.
    raised_on_hand_over = {"len raises", "methods raise"} if base == "tuple" else {"len raises"}
    for name, got in results.items():
        assert got == plain or (IS_PYPY and name in raised_on_hand_over and got == BOOM), \
            (name, got)

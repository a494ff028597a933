"""Run by scripts/wheel-test.sh against a repaired wheel installed in a fresh
environment; it fails against a build in the checkout, by design."""
import os
import pathlib
import sys
import sysconfig

import pytest

import tovrin_auth

PACKAGE = pathlib.Path(tovrin_auth.__file__).resolve().parent
SITE = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()


def mapped(stem):
    """The files mapped into this process whose names begin with `stem`."""
    with open("/proc/self/maps") as maps:
        fields = [line.split(maxsplit=5) for line in maps]
    paths = {pathlib.Path(f[5].strip()) for f in fields if len(f) == 6}
    return {p for p in paths if p.name.startswith(stem)}


def test_package_comes_from_the_environment_and_not_the_checkout():
    assert PACKAGE == SITE / "tovrin_auth"
    checkout = pathlib.Path(os.environ["TOVRIN_CHECKOUT"]).resolve()
    for entry in filter(None, sys.path):
        path = pathlib.Path(entry).resolve()
        assert path != checkout and checkout not in path.parents, entry


def test_type_information_is_installed():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_tovrin.pyi").is_file()


@pytest.mark.parametrize("stem", ["libsodium", "libargon2"])
def test_crypto_libraries_are_the_bundled_copies(stem):
    # auditwheel renames the copies (libsodium-<hash>.so...), so a system copy
    # loaded instead, or as well, shows up as a second directory here.
    places = {p.parent for p in mapped(stem)}
    assert places == {SITE / "tovrin_auth.libs"}

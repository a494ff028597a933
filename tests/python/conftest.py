import subprocess
import sys
import textwrap

import pytest

from tovrin_auth import generate_keypair


@pytest.fixture
def run_python():
    """Runs code in a fresh interpreter of the kind running the tests, so that
    a crash fails one test instead of the whole run."""
    def run(*parts):
        code = "\n".join(textwrap.dedent(part) for part in parts)
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=120)
    return run


@pytest.fixture(scope="module")
def agent():
    return generate_keypair()


@pytest.fixture(scope="module")
def server():
    return generate_keypair()

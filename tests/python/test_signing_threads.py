"""The interpreter lock is released while the core signs and verifies."""
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from tovrin_auth import Action, generate_keypair, sign, sign_compound, verify, verify_any

PAIR = generate_keypair()
RECEIPT = sign(PAIR.secret_key, Action("t", {"k": list(range(50))}), "agent")


@pytest.fixture
def no_forced_switches():
    """Makes the running thread keep the interpreter lock until it gives it up
    itself (blocking calls, or a module function releasing it)."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def test_other_threads_run_during_core_calls(no_forced_switches):
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            # Short sleeps hand the lock back, so the main thread never
            # waits for this one; it can only run again while the main
            # thread has released the lock.
            time.sleep(0.0001)

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.01)
        before = counter[0]
        calls = 0
        # Without a release inside verify the counter cannot move here, and
        # the loop runs into its deadline.
        deadline = time.monotonic() + 20
        while counter[0] - before < 5 and time.monotonic() < deadline:
            assert verify(RECEIPT, PAIR.public_key) is True
            calls += 1
        advanced = counter[0] - before
    finally:
        stop.set()
        spinner.join()
    assert advanced >= 5, f"no other thread ran during {calls} verify calls"


def test_concurrent_calls_give_correct_results():
    other = generate_keypair()

    def work(i):
        key = PAIR if i % 2 else other
        r = sign(key.secret_key, Action("t", {"i": i}), f"agent{i}")
        c = sign_compound(key.secret_key, Action("t"), [i], "a")
        return (verify(r, key.public_key), verify(r, (other if i % 2 else PAIR).public_key),
                verify_any(c.to_json(), key.public_key), r.action.params == {"i": i})

    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(work, range(400)))
    assert results == [(True, False, True, True)] * 400

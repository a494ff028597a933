"""User code run by a finalizer at nearly every allocation of a container:
what a collection can run at any point where the module makes a Python
object. CPython only (PyPy has no collection thresholds)."""
import contextlib
import gc


class _Kept:
    pass


class _Garbage:
    """Freed only by a collection, which calls `fire` first."""

    def __init__(self, fire):
        self.fire = fire
        self.cycle = self

    def __del__(self):
        self.fire()


@contextlib.contextmanager
def at_every_collection(action, times=10**6):
    """Within the block, collections run at nearly every allocation of a
    container, and each runs `action` (at most `times` times)."""
    left = [times]
    # A few objects kept from each run keep the allocation count above the
    # threshold, so the very next allocation collects again.
    kept = []

    def fire():
        if left[0] > 0:
            left[0] -= 1
            action()
            kept.extend(_Kept() for _ in range(3))
            _Garbage(fire)

    thresholds = gc.get_threshold()
    gc.set_threshold(1)
    _Garbage(fire)
    try:
        yield
    finally:
        left[0] = 0
        gc.set_threshold(*thresholds)
        gc.collect()

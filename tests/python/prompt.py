"""Calls that must come back: a FIFO or a device planted at a path the
system opens must never make it wait, or read without end."""
import threading


def prompt(call, *args):
    """call(*args), which must come back within seconds."""
    out = {}

    def run():
        try:
            out["value"] = call(*args)
        except BaseException as e:  # handed to the caller below
            out["error"] = e

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(10)
    assert not worker.is_alive(), call.__name__ + " did not return"
    if "error" in out:
        raise out["error"]
    return out["value"]

"""The interpreter ends while daemon threads are inside the module's calls: the
process ends as it would without the module. CPython ends such a thread
where it asks for the interpreter lock back, which used to abort the
process."""
import signal
from concurrent.futures import ThreadPoolExecutor

# Eight daemon threads, each calling one of four functions without end, all
# of them inside their first call before the main thread goes on.
BUSY_DAEMONS = """
    import signal, threading, time
    import tovrin_auth as t

    pair = t.generate_keypair()
    receipt = t.sign(pair.secret_key, t.Action("t", {"k": list(range(20))}), "agent")
    calls = [lambda: t.audit_append(home, receipt),
             lambda: t.sign(pair.secret_key, t.Action("t"), "agent"),
             lambda: t.verify(receipt, pair.public_key),
             lambda: t.audit_verify_chain(home)]
    started = threading.Barrier(9)

    def work(call):
        call()
        started.wait()
        while True:
            call()

    for i in range(8):
        threading.Thread(target=work, args=(calls[i % 4],), daemon=True).start()
    started.wait()
"""


def run_busy(run_python, tmp_path, runs, ending):
    """Runs the daemons and then `ending` in `runs` children, a few at once,
    each with its own log."""
    def one(i):
        home = tmp_path / str(i)
        home.mkdir()
        return run_python(f"home = {str(home)!r}", BUSY_DAEMONS, ending)

    with ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, range(runs)))


def test_main_thread_returning_ends_the_process_quietly(run_python, tmp_path):
    # About half the runs used to abort, so many are run.
    children = run_busy(run_python, tmp_path, 20, "time.sleep(0.2)")
    assert [(c.returncode, c.stderr) for c in children] == [(0, "")] * 20


def test_keyboard_interrupt_ends_the_process_as_usual(run_python, tmp_path):
    children = run_busy(run_python, tmp_path, 5, """
        signal.raise_signal(signal.SIGINT)
        time.sleep(30)
    """)
    for c in children:
        assert c.returncode == -signal.SIGINT, c.stderr[-2000:]
        assert c.stderr.endswith("\nKeyboardInterrupt\n"), c.stderr[-2000:]

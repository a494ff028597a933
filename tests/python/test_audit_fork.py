"""A child forked while its parent appends to a day shares the day file the
append has open; the day must not stay locked while such a child lives, in
the parent, in other processes, or in the child itself."""
import json
import textwrap

# Appends the receipt given as JSON to the data directory given and prints
# how long the append took.
APPEND_TIMED = textwrap.dedent("""
    import sys, time
    import tovrin_auth as t

    receipt = t.Receipt.from_json(sys.argv[2])
    start = time.monotonic()
    t.audit_append(sys.argv[1], receipt)
    print(time.monotonic() - start)
""")

# Forks 20 children while threads append to one day. Each child appends once
# and lives on until the parent has appended, itself and from a fresh
# process. Prints how long those two appends took and how each child ended.
FORKS_WHILE_APPENDING = """
    import json, os, signal, subprocess, sys, threading, time, traceback, warnings
    import tovrin_auth as t

    warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
    receipt = t.sign(t.generate_keypair().secret_key, t.Action("t"), "agent")
    stop = threading.Event()

    def append_until_stopped():
        while not stop.is_set():
            t.audit_append(home, receipt)

    alive, leave = os.pipe()

    def live_as_child():
        os.close(leave)
        # SIGALRM ends a child whose append does not come back.
        signal.alarm(10)
        t.audit_append(home, receipt)
        signal.alarm(0)
        os.read(alive, 1)  # until the parent closes its end

    # Appenders queue on the day: most of the time one of them is inside an
    # append.
    appenders = [threading.Thread(target=append_until_stopped) for _ in range(4)]
    for a in appenders:
        a.start()
    children = []
    try:
        for _ in range(20):
            time.sleep(0.001)  # the appenders go on meanwhile
            pid = os.fork()
            if pid == 0:
                try:
                    live_as_child()
                except BaseException:
                    traceback.print_exc()
                    os._exit(1)
                os._exit(0)
            children.append(pid)
        stop.set()
        fresh = subprocess.Popen([sys.executable, "-c", APPEND_TIMED, home, receipt.to_json()],
                                 stdout=subprocess.PIPE, text=True)
        start = time.monotonic()
        t.audit_append(home, receipt)
        own = time.monotonic() - start
        from_fresh = float(fresh.communicate(timeout=60)[0])
    finally:
        os.close(leave)
        stop.set()
        for a in appenders:
            a.join()
        ends = [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in children]
    print(json.dumps({"own": own, "fresh": from_fresh, "children": ends}))
"""


def test_forked_children_keep_no_day_locked(run_python, tmp_path):
    child = run_python(f"home = {str(tmp_path)!r}", f"APPEND_TIMED = {APPEND_TIMED!r}",
                       FORKS_WHILE_APPENDING)
    assert (child.returncode, child.stderr) == (0, "")
    got = json.loads(child.stdout)
    # Appends take milliseconds; they used to wait for the children to end.
    assert got["own"] < 5 and got["fresh"] < 5, got
    # Every child's own append came back within 10 s (-14: SIGALRM ended it).
    assert got["children"] == [0] * 20

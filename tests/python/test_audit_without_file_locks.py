"""Two days that are one file (a hard link), each append holding only its
own day's lock file. A failed append takes back only bytes that are its own:
where the file system has no locks of open files, the other day's append can
take its front part for a killed writer's, cut it and write a line just as
long in its place before the failed append looks again.

The children run with file_calls_preload.c preloaded, which hides those locks
(or not, for the contrast) and cuts the failing append's write short, holding
it there while the other append runs."""
import contextlib
import errno
import json
import os
import shutil
import subprocess
import sys
import time

import pytest

from tovrin_auth import Receipt, audit_append

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_calls_preload.c")
DAY, NEXT_DAY = "2024-09-01", "2024-09-02"

# Appends the receipt given as JSON to the data directory given and prints
# what the append returned or raised.
APPEND = """
import json, sys
import tovrin_auth as t

try:
    record = t.audit_append(sys.argv[1], t.Receipt.from_json(sys.argv[2]))
    print(json.dumps(["returned", record.record_hash]))
except t.TovrinIOError as e:
    print(json.dumps(["raised", e.args[0]]))
"""

FULL = "%s (os error %d)" % (os.strerror(errno.ENOSPC), errno.ENOSPC)
LEFT_IN_IT = (FULL + "; the file changed meanwhile, so the {} bytes this append wrote were"
              " left in it")


def receipt(day, second, pad=""):
    return Receipt.from_json(json.dumps({
        "v": 1, "id": "rec_%s_%d" % (day, second),
        "action": {"tool": "t", "params": {"pad": pad}, "params_hash": "", "target": "",
                   "transport": "stdio"},
        "signer": {"pubkey": "ed25519:k", "name": "agent", "owner": ""},
        "ts": "%sT00:00:%02d.000Z" % (day, second), "nonce": "rnd_0", "sig": "ed25519:s"}))


def day_file(home, day):
    return home / "audit" / (day + ".jsonl")


def linked_days(home):
    """Two records of DAY, in a file that is NEXT_DAY's too."""
    for second in (1, 2):
        audit_append(str(home), receipt(DAY, second))
    os.link(day_file(home, DAY), day_file(home, NEXT_DAY))
    return day_file(home, DAY).read_bytes()


@pytest.fixture(scope="module")
def preload(tmp_path_factory):
    compiler = next(filter(None, map(shutil.which, ["cc", "gcc", "clang"])), None)
    if compiler is None:
        pytest.skip("no C compiler (cc, gcc or clang) to build the preloaded library with")
    library = tmp_path_factory.mktemp("preload") / "file_calls_preload.so"
    built = subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), SOURCE, "-ldl"],
                           capture_output=True, text=True, timeout=60)
    assert built.returncode == 0, built.stderr
    return str(library)


@contextlib.contextmanager
def appending(home, receipt, env):
    """A child appending `receipt`; killed if still running at the end."""
    with subprocess.Popen([sys.executable, "-c", APPEND, str(home), receipt.to_json()], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as child:
        try:
            yield child
        finally:
            if child.poll() is None:
                child.kill()


def outcome(child):
    """What the child's append returned or raised."""
    out, err = child.communicate(timeout=10)
    assert (child.returncode, err) == (0, "")
    return json.loads(out)


def wait_until(done, seconds):
    deadline = time.monotonic() + seconds
    while not done() and time.monotonic() < deadline:
        time.sleep(0.005)
    return done()


@pytest.mark.parametrize("locks_hidden, message", [
    # Theirs cuts our front part and writes its line in its place, which ours
    # must not cut in turn.
    (True, LEFT_IN_IT),
    # Theirs waits on the day file's lock until ours has taken its bytes back.
    (False, FULL),
], ids=["without-open-file-locks", "with-open-file-locks"])
def test_a_failed_append_leaves_a_linked_days_line_in_its_place(preload, tmp_path, locks_hidden,
                                                               message):
    ours, theirs = receipt(DAY, 3, pad="x" * 100), receipt(NEXT_DAY, 0)
    # Their line, from their append to a copy: ours is cut short to as many
    # bytes.
    scratch = tmp_path / "scratch"
    two = linked_days(scratch)
    audit_append(str(scratch), theirs)
    their_line = day_file(scratch, NEXT_DAY).read_bytes()[len(two):]

    home = tmp_path / "home"
    assert linked_days(home) == two
    day = day_file(home, DAY).stat()
    ready, go = tmp_path / "ready", tmp_path / "go"
    env = dict(os.environ, LD_PRELOAD=preload)
    if locks_hidden:
        env["NO_OPEN_FILE_LOCKS"] = "1"
    held = dict(env, SHORT_WRITE_DEV=str(day.st_dev), SHORT_WRITE_INO=str(day.st_ino),
                SHORT_WRITE_BYTES=str(len(their_line)), SHORT_WRITE_READY=str(ready),
                SHORT_WRITE_GO=str(go))
    with appending(home, ours, held) as our_child:
        wait_until(lambda: ready.exists() or our_child.poll() is not None, 10)
        assert ready.exists(), outcome(our_child)
        with appending(home, theirs, env) as their_child:
            returned_first = wait_until(lambda: their_child.poll() is not None,
                                        10 if locks_hidden else 0.3)
            go.touch()
            ended = [outcome(our_child), outcome(their_child)]

    after = day_file(home, DAY).read_bytes()
    assert (after[:len(two)], after[len(two):]) == (two, their_line)
    assert ended == [["raised", message.format(len(their_line))],
                     ["returned", json.loads(their_line)["record_hash"]]]
    assert returned_first == locks_hidden

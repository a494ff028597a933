"""Key files and day files that are links to a terminal: readers refuse them
for what they lead to without opening them, and appends refuse the link
itself, so the terminal never becomes the caller's controlling terminal, and
nothing waits on it."""
import errno
import json
import os
import subprocess
import sys

import pytest

# Runs in a session of its own, without a controlling terminal: opening a
# terminal there without O_NOCTTY would make it the controlling one. Prints,
# per call, what it returned or raised and whether /dev/tty opens afterwards.
CHILD = r"""
import json, os, sys
import tovrin_auth as t

home, place, calls = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
master, slave = os.openpty()
os.symlink(os.ttyname(slave), os.path.join(home, place))
receipt = t.Receipt.from_json(json.dumps({
    "v": 1, "id": "rec_1",
    "action": {"tool": "t", "params": None, "params_hash": "", "target": "",
               "transport": "stdio"},
    "signer": {"pubkey": "ed25519:k", "name": "agent", "owner": ""},
    "ts": "2024-01-01T00:00:00.000Z", "nonce": "rnd_0", "sig": "ed25519:s"}))

def has_terminal():
    try:
        os.close(os.open("/dev/tty", os.O_RDWR))
        return True
    except OSError:
        return False

out = [["before", has_terminal()]]
for call in calls:
    try:
        got = ["returned", repr(eval(call, vars(t), {"home": home, "receipt": receipt}))]
    except t.TovrinError as e:
        got = [type(e).__name__] + list(e.args)
    out.append([call, got, has_terminal()])
print(json.dumps(out))
"""

REFUSED = ["TovrinIOError", "not a regular file"]
LINK_REFUSED = ["TovrinIOError", "%s (os error %d)" % (os.strerror(errno.ELOOP), errno.ELOOP)]
PLACES = {
    "keys/x.pub": {"list_keys(home)": ["returned", "[]"],
                   "load_key_info(home, 'x')": REFUSED,
                   "load_verifying_key(home, 'x')": REFUSED,
                   "export_public_key(home, 'x')": REFUSED},
    "keys/x.key": {"load_signing_key(home, 'x')": REFUSED},
    "audit/2024-01-01.jsonl": {"audit_query(home)": REFUSED,
                               "audit_verify_chain(home)": REFUSED,
                               "audit_verify_signatures(home)": REFUSED,
                               "audit_append(home, receipt)": LINK_REFUSED},
}


@pytest.mark.parametrize("place", PLACES)
def test_link_to_a_terminal(tmp_path, place):
    (tmp_path / "keys").mkdir()
    (tmp_path / "audit").mkdir()
    calls = PLACES[place]
    done = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path), place,
                           json.dumps(list(calls))],
                          capture_output=True, text=True, timeout=60, start_new_session=True)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out[0] == ["before", False]
    assert out[1:] == [[call, want, False] for call, want in calls.items()]

"""The key directory as an attacker or a careless caller meets it: files
planted at every key path, two processes generating one name at once."""

import base64
import multiprocessing
import os
import stat

import pytest

from prompt import prompt
from tovrin_auth import (KeyExistsError, TovrinIOError, export_public_key, generate_and_save,
                         list_keys, load_key_info, load_signing_key, load_verifying_key)

NOBODY = 65534


def b64(text):
    return base64.b64decode(text, validate=True)


def plant_foreign(path, outside):
    path.write_text("another user's file")
    os.chown(path, NOBODY, NOBODY)
    os.chmod(path, 0o644)


PLANTS = {
    "link to a file outside": lambda path, outside: os.symlink(outside / "target", path),
    "dangling link outside": lambda path, outside: os.symlink(outside / "absent", path),
    "fifo": lambda path, outside: os.mkfifo(path),
    "device": lambda path, outside: os.symlink("/dev/zero", path),
    "another user's file": plant_foreign,
    "leftover file": lambda path, outside: path.write_text("left over"),
}
LOADERS = {".pub": [load_verifying_key, load_key_info, export_public_key],
           ".key": [load_signing_key]}


def entry_state(path):
    st = os.lstat(path)
    content = os.readlink(path) if stat.S_ISLNK(st.st_mode) else \
        path.read_text() if stat.S_ISREG(st.st_mode) else None
    return st.st_ino, st.st_mode, st.st_uid, content


def tree_state(folder):
    return {p.name: p.read_text() for p in folder.iterdir()}


@pytest.mark.parametrize("plant", PLANTS)
@pytest.mark.parametrize("suffix", [".pub", ".key", ".key.tmp"])
def test_planted_file(tmp_path, suffix, plant):
    if plant == "another user's file" and os.geteuid() != 0:
        pytest.skip("only root can plant a file that another user owns")
    home = tmp_path / "data"
    keys = home / "keys"
    keys.mkdir(parents=True)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "target").write_text("outside")
    planted = keys / ("k" + suffix)
    PLANTS[plant](planted, outside)
    before = entry_state(planted), tree_state(outside)

    if suffix == ".key.tmp":
        # Never reused, never written through, never in the way.
        info = prompt(generate_and_save, str(home), "k")
        assert b64(load_signing_key(str(home), "k"))[32:] == b64(info.pubkey)
        secret = os.lstat(keys / "k.key")
        assert stat.S_ISREG(secret.st_mode) and stat.S_IMODE(secret.st_mode) == 0o600
        assert secret.st_uid == os.geteuid()
        assert [k.name for k in prompt(list_keys, str(home))] == ["k"]
        assert sorted(os.listdir(keys)) == ["k.key", "k.key.tmp", "k.pub"]
    else:
        # Whatever stands at a key path holds the name, and nothing else is
        # created or left behind.
        with pytest.raises(KeyExistsError):
            prompt(generate_and_save, str(home), "k")
        assert os.listdir(keys) == [planted.name]
        assert prompt(list_keys, str(home)) == []
        if plant in ("fifo", "device"):
            for load in LOADERS[suffix]:
                with pytest.raises(TovrinIOError) as e:
                    prompt(load, str(home), "k")
                assert e.value.args == ("not a regular file",)
    assert (entry_state(planted), tree_state(outside)) == before


def _generate_at_barrier(barrier, jobs, results):
    for home, passphrase in iter(jobs.get, None):
        barrier.wait()
        try:
            results.put(("ok", generate_and_save(home, "k", None, passphrase).pubkey))
        except KeyExistsError:
            results.put(("exists", None))
        except Exception as e:  # reported to the test, which fails on it
            results.put(("error", repr(e)))


@pytest.mark.parametrize("passphrase, trials", [(None, 200), ("pw", 6)])
def test_two_processes_generating_one_name(tmp_path, passphrase, trials):
    # Exactly one wins; the other is told the key exists; the stored pair is
    # the winner's, whole.
    ctx = multiprocessing.get_context("fork")
    barrier, jobs, results = ctx.Barrier(2), ctx.Queue(), ctx.Queue()
    workers = [ctx.Process(target=_generate_at_barrier, args=(barrier, jobs, results))
               for _ in range(2)]
    for w in workers:
        w.start()
    try:
        for trial in range(trials):
            home = str(tmp_path / str(trial))
            jobs.put((home, passphrase))
            jobs.put((home, passphrase))
            outcomes = sorted(results.get(timeout=60) for _ in range(2))
            assert [kind for kind, _ in outcomes] == ["exists", "ok"], (trial, outcomes)
            winner = outcomes[1][1]
            assert sorted(os.listdir(os.path.join(home, "keys"))) == ["k.key", "k.pub"]
            assert load_key_info(home, "k").pubkey == winner
            assert b64(load_signing_key(home, "k", passphrase))[32:] == b64(winner)
    finally:
        for w in workers:
            jobs.put(None)
        for w in workers:
            w.join(10)
            if w.is_alive():
                w.terminate()

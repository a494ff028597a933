"""The audit directory as an attacker or a careless caller meets it: things
planted where a day's lock file or day file goes, and a file system that
fills up in the middle of an append."""
import errno
import json
import os
import socket
import stat
import subprocess

import pytest

from prompt import prompt
from tovrin_auth import Receipt, TovrinIOError, audit_append, audit_query, audit_verify_chain

DAY = "2024-01-01.jsonl"
NOT_REGULAR = "not a regular file"


def os_error(number):
    return "%s (os error %d)" % (os.strerror(number), number)


def receipt(second, pad=""):
    return Receipt.from_json(json.dumps({
        "v": 1, "id": "rec_%d" % second,
        "action": {"tool": "t", "params": {"pad": pad}, "params_hash": "", "target": "",
                   "transport": "stdio"},
        "signer": {"pubkey": "ed25519:k", "name": "agent", "owner": ""},
        "ts": "2024-01-01T00:00:%02d.000Z" % second, "nonce": "rnd_0", "sig": "ed25519:s"}))


def plant_socket(path, outside):
    # Socket addresses are short; bind by a name relative to the directory.
    here = os.getcwd()
    os.chdir(path.parent)
    try:
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(path.name)
    finally:
        os.chdir(here)


def plant_device(path, outside):
    if os.geteuid() != 0:
        pytest.skip("only root can make a device node")
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # the null device
    except PermissionError:
        pytest.skip("device nodes cannot be made here")


# What stands at the lock path, and what the append then says (None: it works).
LOCK_PLANTS = {
    "link to a file outside": (lambda path, outside: os.symlink(outside / "target", path),
                               os_error(errno.ELOOP)),
    "dangling link": (lambda path, outside: os.symlink(outside / "absent", path),
                      os_error(errno.ELOOP)),
    "fifo": (lambda path, outside: os.mkfifo(path), NOT_REGULAR),
    "directory": (lambda path, outside: path.mkdir(), os_error(errno.EISDIR)),
    "socket": (plant_socket, NOT_REGULAR),
    "device node": (plant_device, NOT_REGULAR),
    "hard link to a file outside": (lambda path, outside: os.link(outside / "target", path), None),
}


def entry_state(path):
    st = os.lstat(path)
    content = os.readlink(path) if stat.S_ISLNK(st.st_mode) else \
        path.read_bytes() if stat.S_ISREG(st.st_mode) else None
    return st.st_ino, st.st_mode, content


def tree_state(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


@pytest.fixture
def places(tmp_path):
    """The data directory with its log directory, and a folder outside it
    holding someone's file."""
    home = tmp_path / "data"
    (home / "audit").mkdir(parents=True)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "target").write_text("someone's file")
    return home, outside


@pytest.mark.parametrize("plant", LOCK_PLANTS)
def test_planted_at_the_lock_path(places, plant):
    home, outside = places
    lock = home / "audit" / (DAY + ".lock")
    make, error = LOCK_PLANTS[plant]
    make(lock, outside)
    before = entry_state(lock), tree_state(outside)

    if error is None:
        record = prompt(audit_append, str(home), receipt(1))
        assert [r.record_hash for r in audit_query(str(home))] == [record.record_hash]
    else:
        # Refused at once: nothing waits on a FIFO, nothing is written or
        # emptied anywhere, and no record or day file comes of it.
        with pytest.raises(TovrinIOError) as e:
            prompt(audit_append, str(home), receipt(1))
        assert e.value.args == (error,)
        assert os.listdir(home / "audit") == [lock.name]
        assert audit_query(str(home)) == []
    assert (entry_state(lock), tree_state(outside)) == before


def test_day_file_is_never_written_through_a_link(places):
    # A link that readers follow to an empty file: the append gets as far as
    # opening the day file itself, and refuses it.
    home, outside = places
    (outside / "target").write_text("")
    os.symlink(outside / "target", home / "audit" / DAY)
    with pytest.raises(TovrinIOError) as e:
        prompt(audit_append, str(home), receipt(1))
    assert e.value.args == (os_error(errno.ELOOP),)
    assert tree_state(outside) == {"target": b""}


PAGE = os.sysconf("SC_PAGE_SIZE")


@pytest.fixture
def small_file_system(tmp_path):
    """A 256 KiB tmpfs, unmounted afterwards."""
    if os.geteuid() != 0:
        pytest.skip("mounting a file system needs root")
    mount_point = tmp_path / "small"
    mount_point.mkdir()
    try:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,huge=never",
                                  "tovrin-test", str(mount_point)], capture_output=True, text=True)
    except OSError as e:
        pytest.skip("cannot run mount: %s" % e)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + mounted.stderr.strip())
    try:
        yield mount_point
    finally:
        subprocess.run(["umount", str(mount_point)], check=True)


def fill_leaving(folder, pages):
    """Fills the file system of `folder` but for `pages` free pages; returns
    the filler file."""
    filler = folder / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * PAGE)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    os.truncate(filler, os.path.getsize(filler) - pages * PAGE)
    vfs = os.statvfs(folder)
    assert vfs.f_bavail * vfs.f_frsize == pages * PAGE
    return filler


def test_full_file_system_leaves_no_record(tmp_path, small_file_system):
    home = str(small_file_system)
    first = audit_append(home, receipt(1))
    day = small_file_system / "audit" / DAY
    size = os.path.getsize(day)

    # The second line's text ends on a page boundary: it fits, its line feed
    # does not, so write() stops short just before the line feed. The length
    # of a line grows with the pad one for one; a first append elsewhere
    # tells its length without the pad.
    scratch = tmp_path / "scratch"
    audit_append(str(scratch), receipt(2))
    pad = -(size + os.path.getsize(scratch / "audit" / DAY) - 1) % PAGE
    line_end = size + os.path.getsize(scratch / "audit" / DAY) + pad
    assert (line_end - 1) % PAGE == 0
    filler = fill_leaving(small_file_system, (line_end - 1) // PAGE - -(-size // PAGE))

    before = day.read_bytes()
    with pytest.raises(TovrinIOError) as e:
        audit_append(home, receipt(2, pad="x" * pad))
    assert e.value.args == (os_error(errno.ENOSPC),)
    assert day.read_bytes() == before
    status = audit_verify_chain(home)
    assert (status.valid, status.total_records) == (True, 1)
    assert [r.record_hash for r in audit_query(home)] == [first.record_hash]

    # Once there is room, the retry is logged once, chained to the last good
    # record.
    filler.unlink()
    second = audit_append(home, receipt(2, pad="x" * pad))
    assert second.prev_hash == first.record_hash
    assert os.path.getsize(day) == line_end
    status = audit_verify_chain(home)
    assert (status.valid, status.total_records) == (True, 2)
    assert [r.record_hash for r in audit_query(home)] == [first.record_hash, second.record_hash]

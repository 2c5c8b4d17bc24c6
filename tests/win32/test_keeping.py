"""Every byte WriteFile acknowledged is on the disk whatever ends the program (signals, a
reader of standard output that goes away), standard output is written line by line, and a
write or creation that fails is told. The data is compared byte for byte with the records
the guest (keeping.c) writes."""
import os
import resource
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from harness import BUILD, RUN, guest_object, limit, program_file, run_platform
from xtools import wait_until

RECORD = 37
RECORDS = 1000


def record(i):
    return bytes((i * 31 + k * 7) & 0xFF for k in range(RECORD))


def records(first, count):
    return b"".join(record(i) for i in range(first, first + count))


def start(directory, case, stdout, preexec_fn=None, guest="keeping", stdin=subprocess.DEVNULL):
    shutil.copy(program_file("platform_al"), directory / "platform_al")
    shutil.copy(guest_object(guest), directory / "vanobj.o")
    (directory / "case.txt").write_bytes(case.encode())
    env = dict(os.environ, I386_PROBE=str(BUILD / "i386probe"))
    return subprocess.Popen([str(RUN), str(directory / "platform_al")], stdin=stdin, stdout=stdout,
                            stderr=subprocess.DEVNULL, env=env, cwd=tempfile.gettempdir(), preexec_fn=preexec_fn)


def wait_ready(proc, directory):
    assert wait_until(lambda: (directory / "Ready.txt").exists() or proc.poll() is not None, timeout=120)
    assert proc.poll() is None, f"ended with {proc.returncode} before it was ready"


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_signal_ends_the_program_after_writing_out(tmp_path, signal_number):
    with open(tmp_path / "stdout.txt", "wb") as out:
        proc = start(tmp_path, "wait_for_signal", out)
        wait_ready(proc, tmp_path)
        proc.send_signal(signal_number)
        status = proc.wait(timeout=limit(60))
    assert status == 128 + signal_number
    assert (tmp_path / "Save.dat").read_bytes() == records(0, RECORDS)
    assert (tmp_path / "Log.txt").read_bytes() == b"written and never closed\n"


def test_ctrl_c_at_the_operator_wait(tmp_path):
    """A fatal stop waits for Enter; Ctrl-C there ends the program with the files written out."""
    with open(tmp_path / "stdout.txt", "wb") as out:
        proc = start(tmp_path, "fatal_stop_on_main", out, guest="ending", stdin=subprocess.PIPE)
        try:
            assert wait_until(lambda: "unimplemented" in (tmp_path / "stdout.txt").read_text(errors="replace")
                              or proc.poll() is not None, timeout=120)
            assert proc.poll() is None, "did not wait for Enter"
            proc.send_signal(signal.SIGINT)
            status = proc.wait(timeout=limit(60))
        finally:
            proc.stdin.close()
    assert status == 128 + signal.SIGINT
    assert (tmp_path / "Out.dat").read_bytes() == bytes(i * 7 % 251 for i in range(10000))
    assert (tmp_path / "Log.txt").read_bytes() == b"written and never closed\n"


def test_standard_output_is_written_line_by_line(tmp_path):
    """Killed without a chance to write anything out, the lines printed so far are there."""
    with open(tmp_path / "stdout.txt", "wb") as out:
        proc = start(tmp_path, "wait_for_signal", out)
        wait_ready(proc, tmp_path)
        proc.kill()
        proc.wait(timeout=limit(60))
    text = (tmp_path / "stdout.txt").read_text(errors="replace")
    assert text.startswith("starting...\n")
    assert text.endswith("Failed to find FILE 'Ready.txt'\n")


def test_a_reader_that_goes_away_does_not_end_the_game(tmp_path):
    proc = start(tmp_path, "reader_goes_away", subprocess.PIPE)
    try:
        wait_ready(proc, tmp_path)
        proc.stdout.close()
        # The guest goes on printing a line for every look for STOP.TXT into the closed pipe.
        time.sleep(0.5)
        (tmp_path / "STOP.TXT").write_bytes(b"")
        status = proc.wait(timeout=limit(60))
    finally:
        if proc.poll() is None:
            proc.kill()
    assert status == 5
    assert (tmp_path / "Save.dat").read_bytes() == records(0, RECORDS)


def check_short_writes(directory, result):
    assert result.returncode == 0, result.guest_log() or result.stdout
    acknowledged, attempts = map(int, (directory / "Result.txt").read_text().split())
    data = (directory / "FULL/Save.dat").read_bytes()
    # Every acknowledged byte is there, and nothing else: the short record is cut where the
    # disk filled.
    assert len(data) == acknowledged
    assert data == records(0, attempts)[:acknowledged]
    assert acknowledged % RECORD != 0 or attempts * RECORD > acknowledged


def test_a_file_size_limit_is_told(tmp_path):
    """RLIMIT_FSIZE: writes past the limit fail (SIGXFSZ is ignored) with the count written."""
    (tmp_path / "FULL").mkdir()
    size_limit = 10000  # not a multiple of the record: one record is cut

    def limit_file_size():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size_limit, size_limit))

    # Copied before the limit applies; only the program runs under it.
    with open(tmp_path / "stdout.txt", "wb") as out:
        proc = start(tmp_path, "disk_full", out, preexec_fn=limit_file_size)
        status = proc.wait(timeout=limit(120))

    class Result:
        returncode = status
        stdout = (tmp_path / "stdout.txt").read_text(errors="replace")

        @staticmethod
        def guest_log():
            log = tmp_path / "Guest.log"
            return log.read_text() if log.exists() else ""

    check_short_writes(tmp_path, Result)
    assert (tmp_path / "FULL/Save.dat").stat().st_size == size_limit


def test_a_full_disk_is_told(tmp_path):
    """A small tmpfs under the game directory fills up part way through the records."""
    full = tmp_path / "FULL"
    full.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", str(full)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: " + mounted.stderr.decode(errors="replace").strip())
    try:
        result = run_platform(tmp_path, guest="keeping", files={"case.txt": b"disk_full"})
        check_short_writes(tmp_path, result)
        assert (full / "Save.dat").stat().st_size < RECORDS * RECORD
    finally:
        subprocess.run(["umount", str(full)])


def test_failed_creations_say_why_and_make_nothing(tmp_path):
    result = run_platform(tmp_path, guest="keeping", files={"case.txt": b"failed_creations", "README.TXT": b"r"})
    assert result.returncode == 0, result.guest_log() or result.stdout
    warnings = [l for l in result.after_loader() if l.startswith("WARNING:")]
    assert warnings == [
        "WARNING: CreateFileA: cannot create 'NODIR\\SAVE.DAT': No such file or directory",
        "WARNING: CreateFileA: cannot create '" + "L" * 299 + "': File name too long",
        "WARNING: CreateFileA: cannot create 'README.TXT\\SAVE.DAT': Not a directory",
    ]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["README.TXT", "case.txt", "platform_al", "vanobj.o"]

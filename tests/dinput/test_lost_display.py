"""Losing the X server: the program says so in one line on standard output, writes out the
files the guest was told were written, and ends with status 1, whether it was presenting
frames or only reading the keyboard."""
import shutil
import time

import pytest

from live import LiveRun, guest_file
from xtools import start_xvfb, wait_until

pytestmark = pytest.mark.skipif(not shutil.which("Xvfb") or not shutil.which("xdotool"),
                                reason="Xvfb or xdotool is not installed")

LOST = "The X server has gone away: the window is lost, the program ends."


@pytest.fixture
def own_display():
    """An X server of the test's own, which the test may kill."""
    proc, display = start_xvfb()
    yield proc, display
    if proc.poll() is None:
        proc.kill()
    proc.wait()


@pytest.mark.parametrize("guest", ["keypoll", "frame16"])
def test_a_lost_x_server_ends_the_program_with_status_1_after_writing_the_files(tmp_path, own_display, guest):
    server, display = own_display
    run = LiveRun(tmp_path, guest, display)
    try:
        run.wait_for_file("ready")
        if guest == "keypoll":
            run.xdotool("windowfocus", "--sync", run.window_id())
            run.xdotool("keydown", "Up")
            keys = lambda: guest_file(tmp_path, "keys.txt")
            assert wait_until(lambda: keys() is not None and "48=80" in keys().read_text(), timeout=30)
        time.sleep(0.2)
        server.kill()
        status = run.wait(timeout=60)
    finally:
        run.kill()
    lines = run.stdout().replace("\r", "\n").splitlines()
    assert status == 1, run.stdout()
    assert lines[-1] == LOST and lines.count(LOST) == 1, run.stdout()
    # The open file's bytes were written out: the journal holds what keys.txt holds (the
    # guest's history of key states); frame16's file holds its one line.
    if guest == "keypoll":
        assert guest_file(tmp_path, "journal.txt").read_bytes() == guest_file(tmp_path, "keys.txt").read_bytes()
        assert b"48=80 c8=80" in guest_file(tmp_path, "journal.txt").read_bytes()
    else:
        assert guest_file(tmp_path, "written.txt").read_bytes() == b"complete\n"

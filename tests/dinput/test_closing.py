"""Closing always works: during a fatal stop's wait for the operator the window keeps its
last frame and closing it ends the program as Enter does; a window destroyed from outside
ends the program; the wait's prompt goes to standard error, only on a terminal."""
import os
import pty
import shutil
import subprocess
import time

import pytest

from harness import BUILD, limit, program_file
from live import LiveRun, guest_file
from xtools import start_i386, wait_until

pytestmark = pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed")

BARS = [(0xF8, 0, 0), (0, 0xFC, 0), (0, 0, 0xF8), (0xF8, 0xFC, 0xF8)]
STOP_LINE = "GetStdHandle() !Called!!"


def destroy_window(run):
    run.xdotool("windowclose", run.window_id())


def bar_colours(run):
    width, height, rows = run.screenshot()
    return [rows[300][int((i + 0.5) * width / 4)] for i in range(4)]


@pytest.fixture
def live(tmp_path, xdisplay):
    runs = []

    def start(guest, name, **kw):
        directory = tmp_path / name
        directory.mkdir()
        run = LiveRun(directory, guest, xdisplay, **kw)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.kill()


def stopped(live, name):
    """The stop guest waiting for the operator, its standard input a pipe kept open."""
    run = live("stopframe", name, stdin=subprocess.PIPE)
    run.wait_for_file("ready")
    assert run.wait_until(lambda: STOP_LINE in run.stdout(), timeout=60), run.stdout()
    return run


def cover_and_uncover(run):
    """Another window over ours for a moment, as on a desktop: what it covered is exposed."""
    run.xdotool("windowmove", "--sync", run.window_id(), "0", "0")
    other = subprocess.Popen(["xeyes", "-geometry", "760x200+20+200"], env={**os.environ, "DISPLAY": run.display})
    try:
        visible = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^xeyes$"],
                                         env={**os.environ, "DISPLAY": run.display}, capture_output=True).stdout
        assert wait_until(visible, timeout=30)
        time.sleep(0.3)
    finally:
        other.kill()
        other.wait()


def test_during_the_operator_wait_the_frame_stays_and_closing_ends_the_program_as_enter_does(live):
    ends = {}
    for end in ("enter", "close", "destroy"):
        run = stopped(live, end)
        assert bar_colours(run) == BARS
        if end == "enter" and shutil.which("xeyes"):
            cover_and_uncover(run)
            assert run.wait_until(lambda: bar_colours(run) == BARS, timeout=30), bar_colours(run)
        if end == "enter":
            run.proc.stdin.write(b"\n")
            run.proc.stdin.flush()
        elif end == "close":
            run.close_window()
        else:
            destroy_window(run)
        ends[end] = run.wait(timeout=60)
        assert run.stdout().rstrip("\n").endswith(STOP_LINE), run.stdout()
    # A closed window ends the stopped program with the status the stop gives it.
    assert ends["close"] == ends["enter"] and ends["destroy"] == ends["enter"], ends


@pytest.mark.parametrize("guest", ["keypoll", "frame16"])
def test_a_window_destroyed_from_outside_ends_the_program(live, guest):
    run = live(guest, guest)
    run.wait_for_file("ready")
    destroy_window(run)
    assert run.wait(timeout=60) == 0, run.stdout()


def test_the_prompt_goes_to_standard_error_on_a_terminal_only(tmp_path, xdisplay):
    shutil.copy(program_file("platform_al"), tmp_path / "platform_al")
    shutil.copy(BUILD / "guests" / "stopframe" / "vanobj.o", tmp_path / "vanobj.o")
    outputs = {}
    for terminal in (True, False):
        if terminal:
            controller, stdin = pty.openpty()
        else:
            stdin, controller = os.pipe()
        proc = start_i386(tmp_path / "platform_al", display=xdisplay, cwd=tmp_path, stdin=stdin)
        os.close(stdin)
        os.write(controller, b"\n")
        out, err = proc.communicate(timeout=limit(120))
        os.close(controller)
        outputs[terminal] = (out.decode("latin-1"), err.decode("latin-1"), proc.returncode)
        ready = guest_file(tmp_path, "ready")
        assert ready, outputs[terminal]
        ready.unlink()
    on_terminal, on_pipe = outputs[True], outputs[False]
    assert on_terminal[1].count("Press Enter to end.\n") == 1, on_terminal
    assert "Press Enter" not in on_pipe[1], on_pipe
    # Standard output (its last line the stop's) and the end are the same either way.
    for out, err, status in outputs.values():
        assert "Press Enter" not in out and out.endswith(STOP_LINE + "\n"), out
    assert on_terminal[2] == on_pipe[2], outputs

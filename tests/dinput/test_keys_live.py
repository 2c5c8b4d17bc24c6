"""The keyboard of a running guest under Xvfb, typed with xdotool: a guest that never presents
still sees its keys and ends when its window is closed; no key stays down when the window
loses the focus."""
import shutil
import time

import pytest

from live import LiveRun, guest_file

pytestmark = pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed")

UP = "48=80 c8=80 "


def states(run):
    """The key states the guest has seen so far, one text per change ("" for none held)."""
    path = guest_file(run.directory, "keys.txt")
    return path.read_text().split("\n")[:-1] if path else []


def wait_for_state(run, wanted, after=0):
    assert run.wait_until(lambda: wanted in states(run)[after:], timeout=30), (states(run), run.stdout())
    return len(states(run))


@pytest.fixture
def keypoll(tmp_path, xdisplay):
    run = LiveRun(tmp_path, "keypoll", xdisplay)
    try:
        run.wait_for_file("ready")
        run.xdotool("windowfocus", "--sync", run.window_id())
        yield run
    finally:
        run.xdotool("keyup", "Up")
        run.kill()


def test_a_guest_that_never_presents_sees_its_keys_and_ends_when_closed(keypoll):
    run = keypoll
    run.xdotool("keydown", "Up")
    seen = wait_for_state(run, UP)
    run.xdotool("keyup", "Up")
    wait_for_state(run, "", after=seen)
    run.xdotool("key", "a")  # a tap between two polls reads down once; the state returns to none
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()
    assert "Vantor Cup - C:" not in run.stdout()  # no frame was ever presented
    assert states(run)[:3] == ["", UP, ""], states(run)


def test_a_tap_shorter_than_a_slow_guests_frame_reads_down_at_its_next_read_once(tmp_path, xdisplay):
    """The guest reads the keyboard every 1.5 s, as a game whose frames are that slow: Up
    pressed and released 50 ms later, between two reads, reads down at the next read and
    released at the one after."""
    (tmp_path / "interval.txt").write_text("1500")
    run = LiveRun(tmp_path, "keypoll", xdisplay)
    try:
        run.wait_for_file("ready")
        run.xdotool("windowfocus", "--sync", run.window_id())
        run.xdotool("keydown", "Up", "sleep", "0.05", "keyup", "Up")
        wait_for_state(run, "", after=wait_for_state(run, UP))
        run.close_window()
        assert run.wait(timeout=60) == 0, run.stdout()
    finally:
        run.kill()
    assert states(run) == ["", UP, ""], states(run)


@pytest.mark.skipif(shutil.which("xeyes") is None, reason="xeyes is not installed")
def test_keys_read_released_while_the_focus_is_elsewhere_and_down_again_at_their_next_press(keypoll, other_window):
    run = keypoll
    run.xdotool("keydown", "Up")
    seen = wait_for_state(run, UP)
    # The key stays held while the focus goes to another window: it reads released.
    run.xdotool("windowfocus", "--sync", other_window)
    seen = wait_for_state(run, "", after=seen)
    time.sleep(1.0)  # the server's auto-repeat goes on meanwhile, to the other window
    assert states(run)[seen - 1:] == [""], states(run)
    # Back in the window, the held key reads down at its next press (here the auto-repeat's).
    run.xdotool("windowfocus", "--sync", run.window_id())
    seen = wait_for_state(run, UP, after=seen)
    run.xdotool("keyup", "Up")
    wait_for_state(run, "", after=seen)
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()


def test_a_key_map_from_the_game_directory_drives_the_game_keys_it_names(tmp_path, xdisplay):
    """w plays as the Up arrow (both its codes, as the arrow key reads), Tab as Return and
    Escape; w and the Up arrow held together hold Up until both are let go."""
    (tmp_path / "settings.ini").write_text("[keys]\nw = Up\nTab = Return Escape\n")
    run = LiveRun(tmp_path, "keypoll", xdisplay)
    tab = "01=80 1c=80 81=80 9c=80 "
    tab_and_up = "01=80 1c=80 48=80 81=80 9c=80 c8=80 "
    try:
        run.wait_for_file("ready")
        run.xdotool("windowfocus", "--sync", run.window_id())
        steps = [
            (("keydown", "w"), UP),
            (("keydown", "Up"), None),  # Up already down: no change
            (("keyup", "w"), None),  # the arrow still holds Up
            (("keydown", "Tab"), tab_and_up),
            (("keyup", "Up"), tab),
            (("keyup", "Tab"), ""),
        ]
        seen = 0
        for action, state in steps:
            run.xdotool(*action)
            if state is not None:
                seen = wait_for_state(run, state, after=seen)
        run.close_window()
        assert run.wait(timeout=60) == 0, run.stdout()
    finally:
        run.kill()
    assert states(run) == ["", UP, tab_and_up, tab, ""], states(run)

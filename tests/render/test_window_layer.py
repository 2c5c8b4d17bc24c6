"""The window layer on a private X display: the window the player sees, the keys as scan
codes, auto-repeat, and the window manager's close request."""
import os
import re
import shutil
import subprocess
import time

import pytest

from harness import BUILD, ROOT, i386_build_only, limit
from xtools import start_i386, wait_until, window_info

PROBE = BUILD / "tests" / "render" / "render_probe"

pytestmark = [pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed"),
              i386_build_only("render_probe drives the i386 build's own window layer, not the programs under test "
                              "(their windows are checked through their guests)")]

# Keys typed one after another (X key names) and the scan code each must arrive as.
TYPED = [
    ("Escape", 0x01),
    ("a", 0x1E),
    ("Return", 0x1C),
    ("KP_Enter", 0x1C),
    ("Up", 0x48),
    ("KP_Up", 0x48),
    ("Delete", 0x53),
    ("KP_Delete", 0x53),
    ("Alt_L", 0x38),
    ("Pause", 0x45),
    ("F12", 0x58),
    ("Super_L", 0x5B),
    ("XF86AudioMute", 0x00),
]


@pytest.fixture
def probe(xdisplay, tmp_path):
    """The probe's event mode, its output in a file read while it runs."""
    log = tmp_path / "events.txt"
    with open(log, "wb") as out:
        proc = start_i386(PROBE, ["events", 60], display=xdisplay, cwd=tmp_path, output=out)
        try:
            assert wait_until(lambda: "window" in log.read_text(), timeout=60), log.read_text()
            yield proc, log
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], check=True, env={**os.environ, "DISPLAY": display})


def key_events(lines):
    return [line for line in lines if line.split(" ")[0] in ("press", "release", "repeat")]


def test_the_window_opens_at_800_by_600_and_the_window_manager_may_resize_it(probe, xdisplay):
    info = window_info(xdisplay, "Vantor Cup")
    assert info is not None
    assert (info["Width"], info["Height"]) == ("800", "600")
    assert info["Map State"] == "IsViewable"
    hints = subprocess.run(["xprop", "-name", "Vantor Cup", "WM_NORMAL_HINTS", "WM_PROTOCOLS"], capture_output=True,
                           text=True, env={**os.environ, "DISPLAY": xdisplay}).stdout
    assert "program specified size: 800 by 600" in hints
    assert "program specified minimum size: 160 by 120" in hints
    assert "maximum size" not in hints
    assert "WM_DELETE_WINDOW" in hints


def test_the_window_class_is_the_one_the_desktop_entry_names(probe, xdisplay):
    entry = (ROOT / "share" / "vantor-cup.desktop").read_text()
    wm_class = re.search(r"^StartupWMClass=(.+)$", entry, re.M).group(1)
    shown = subprocess.run(["xprop", "-name", "Vantor Cup", "WM_CLASS"], capture_output=True, text=True,
                           env={**os.environ, "DISPLAY": xdisplay}).stdout
    assert shown.strip() == f'WM_CLASS(STRING) = "{wm_class}", "{wm_class}"'


def test_keys_arrive_as_set_1_scan_codes_with_auto_repeat_and_the_close_request_last(probe, xdisplay):
    proc, log = probe
    xdotool(xdisplay, "key", "--delay", "20", *[name for name, _ in TYPED])
    # Held long enough for the server's auto-repeat (660 ms delay) to start.
    xdotool(xdisplay, "keydown", "Right")
    time.sleep(1.5)
    xdotool(xdisplay, "keyup", "Right")
    assert wait_until(lambda: "release 0x4d" in log.read_text(), timeout=30), log.read_text()
    window = log.read_text().splitlines()[0].split()[1]
    close = subprocess.run([str(BUILD.parent / "tools" / "run"), str(PROBE), "close", window],
                           env={**os.environ, "DISPLAY": xdisplay, "I386_PROBE": str(BUILD / "i386probe")})
    assert close.returncode == 0
    assert proc.wait(timeout=limit(60)) == 0

    lines = log.read_text().splitlines()
    events = key_events(lines)
    typed = [f"{kind} 0x{code:02x}" for _, code in TYPED for kind in ("press", "release")]
    assert events[:len(typed)] == typed
    held = events[len(typed):]
    assert held[0] == "press 0x4d"
    assert held[-1] == "release 0x4d"
    assert len(held) >= 3 and set(held[1:-1]) == {"repeat 0x4d"}, held
    assert lines[-1] == "close"

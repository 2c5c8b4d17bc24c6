"""The player's picture settings and shortcuts on running guests under Xvfb: Alt+s writes the
picture as the window shows it, at the frame's own size, as a PNG into screenshots/; Alt+Return
asks the window manager to toggle full screen; the game sees neither completing key unless the
shortcut is switched off; the window may start full screen; the sharp filter shows the frame
at whole multiples of its size through GL_NEAREST."""
import re
import shutil
import subprocess

import pytest

from harness import BUILD, run_i386
from live import LiveRun, demoshots, guest_file
from xtools import apitrace_env, gl_calls, have_apitrace, start_i386, start_xvfb, wait_until

pytestmark = pytest.mark.skipif(shutil.which("xdotool") is None or shutil.which("convert") is None,
                                reason="xdotool and ImageMagick are needed")

WMWATCH = BUILD / "tests" / "render" / "wmwatch"
SHOT_LINE = re.compile(r"^Screenshot: (screenshots/vantor-cup-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.png)$")


def pattern(x, y):
    """The pattern guest's frame pixel (pattern.c): never black."""
    return bytes((x & 0xFF, y & 0xFF, 0x80 | (x >> 8) << 5 | (y >> 8) << 3 | ((x + y) & 7)))


def pattern_frame(width, height):
    return b"".join(pattern(x, y) for y in range(height) for x in range(width))


def start(tmp_path, display, guest="pattern", settings=None, mode=None, env=None):
    """A guest in tmp_path with the game directory's settings file, if any, and no user's."""
    if settings:
        (tmp_path / "settings.ini").write_text(settings)
    if mode:
        (tmp_path / "mode.txt").write_text(mode)
    return LiveRun(tmp_path, guest, display, env={"XDG_CONFIG_HOME": str(tmp_path / "config"), **(env or {})})


def close(run):
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()[-2000:]


def grab(run):
    return demoshots.grab(run.display, run.window_id())


def black(image, x, y, width, height):
    """Whether every pixel of the rectangle (clipped to the image) is black."""
    x0, x1 = max(x, 0), min(x + width, image.width)
    rows = range(max(y, 0), min(y + height, image.height))
    return x1 <= x0 or all(image.rgb[(r * image.width + x0) * 3:(r * image.width + x1) * 3].count(0) == (x1 - x0) * 3
                           for r in rows)


def settled(run, size, area):
    """The window's picture once the window has that size and shows the frame in the area
    (x, y, width, height from the top left: the pattern's edges, never black) between black
    bars; None before."""
    image = grab(run)
    if image is None or (image.width, image.height) != size:
        return None
    x0, y0, w, h = area
    edges = ([(x, y) for x in range(x0, x0 + w) for y in (y0, y0 + h - 1)]
             + [(x, y) for y in range(y0, y0 + h) for x in (x0, x0 + w - 1)])
    if any(image.pixel(x, y)[2] < 0x80 for x, y in edges):
        return None
    bars = [(0, 0, size[0], y0), (0, y0 + h, size[0], size[1] - y0 - h), (0, y0, x0, h),
            (x0 + w, y0, size[0] - x0 - w, h)]
    return image if all(black(image, *bar) for bar in bars) else None


def wait_settled(run, size, area):
    found = {}

    def shown():
        found["image"] = settled(run, size, area)
        return found["image"] is not None

    assert run.wait_until(shown, timeout=60, step=0.3), (size, area, run.stdout()[-1000:])
    return found["image"]


def sampled(image, area, frame):
    """The window's picture brought to the frame's size: for each frame pixel, the window pixel
    under its centre."""
    x0, y0, w, h = area
    columns = [x0 + (2 * x + 1) * w // (2 * frame[0]) for x in range(frame[0])]
    out = bytearray()
    for y in range(frame[1]):
        base = (y0 + (2 * y + 1) * h // (2 * frame[1])) * image.width
        for column in columns:
            out += image.rgb[(base + column) * 3:(base + column) * 3 + 3]
    return bytes(out)


def read_png(path):
    """A PNG file's size from its header and its pixels (through ImageMagick) as an Image."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    width, height = int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    rgb = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], capture_output=True, check=True,
                         timeout=60).stdout
    assert len(rgb) == width * height * 3
    return demoshots.Image(width, height, rgb)


def shot_lines(run):
    return [line for line in run.stdout().replace("\r", "\n").split("\n") if "Screenshot" in line]


def take_screenshot(run):
    """Alt+s on the window; the screenshot file the line names, as an Image."""
    before = len(shot_lines(run))
    run.xdotool("windowfocus", "--sync", run.window_id())
    run.xdotool("key", "alt+s")
    assert run.wait_until(lambda: len(shot_lines(run)) > before, timeout=60), run.stdout()[-1000:]
    line = shot_lines(run)[before]
    match = SHOT_LINE.match(line)
    assert match, line
    assert not list((run.directory / "screenshots").glob("*.part"))
    return read_png(run.directory / match.group(1))


def differences(got, wanted, width):
    """The first few frame pixels where two pictures differ, for the failure message."""
    found = []
    for i in range(0, min(len(got), len(wanted)), 3):
        if got[i:i + 3] != wanted[i:i + 3]:
            found.append(((i // 3) % width, (i // 3) // width, tuple(got[i:i + 3]), tuple(wanted[i:i + 3])))
            if len(found) == 5:
                break
    return found


# A frame mode (none: 800 x 600), then the window sizes it is shown in, each with the
# picture's area (x, y, width, height from the top left).
SCREENSHOT_CASES = [
    (None, (800, 600), [((800, 600), (0, 0, 800, 600)),
                        ((1000, 750), (0, 0, 1000, 750)),     # resized larger: the same 800 x 600 file
                        ((1024, 700), (45, 0, 933, 700))]),   # another shape: bars left and right
    ("640 480", (640, 480), [((800, 600), (0, 0, 800, 600))]),  # a smaller mode, scaled up
]


@pytest.mark.parametrize("mode, frame, sizes", SCREENSHOT_CASES)
def test_alt_s_writes_the_picture_shown_at_the_frames_size(tmp_path, xdisplay, runs, mode, frame, sizes):
    run = start(tmp_path, xdisplay, mode=mode)
    runs.append(run)
    run.wait_for_file("ready")
    run.xdotool("windowmove", "--sync", run.window_id(), "0", "0")
    for size, area in sizes:
        run.xdotool("windowsize", "--sync", run.window_id(), *map(str, size))
        wait_settled(run, size, area)
        shot = take_screenshot(run)
        assert (shot.width, shot.height) == frame, size
        shown = sampled(wait_settled(run, size, area), area, frame)
        assert shot.rgb == shown, (size, differences(shot.rgb, shown, frame[0]))
        if area[2:] == frame:
            assert shot.rgb == pattern_frame(*frame), differences(shot.rgb, pattern_frame(*frame), frame[0])
    assert len(shot_lines(run)) == len(sizes)
    assert len(list((tmp_path / "screenshots").iterdir())) == len(sizes)
    close(run)


def test_a_screenshot_that_cannot_be_written_is_a_warning_and_the_game_goes_on(tmp_path, xdisplay, runs):
    (tmp_path / "screenshots").write_text("a file where the directory would be\n")
    run = start(tmp_path, xdisplay)
    runs.append(run)
    run.wait_for_file("ready")
    run.xdotool("windowfocus", "--sync", run.window_id())
    run.xdotool("key", "alt+s")
    assert run.wait_until(lambda: shot_lines(run), timeout=60), run.stdout()[-1000:]
    warning = re.compile(r"^WARNING: Screenshot not written to screenshots/vantor-cup-[-0-9]+\.png: Not a directory$")
    assert warning.match(shot_lines(run)[0]), shot_lines(run)
    # The frames go on, and the next screenshot, with the way cleared, is written.
    (tmp_path / "screenshots").unlink()
    shot = take_screenshot(run)
    assert shot.rgb == pattern_frame(800, 600)
    assert len(shot_lines(run)) == 2
    close(run)


def test_alt_s_takes_the_3d_race_with_its_overlay(tmp_path, xdisplay, runs):
    """The demo's race stands still on one frame (a 3D scene under a 16-bit overlay, 640 x 480
    in the 800 x 600 window): the screenshot is that frame as shown."""
    shutil.copytree(BUILD / "guests" / "demo" / "data", tmp_path / "data")
    (tmp_path / "autoplay.txt").write_text("title 30\nrace 100000\nfreeze 60\n")
    run = start(tmp_path, xdisplay, guest="demo")
    runs.append(run)

    def autoplay_log():
        path = guest_file(tmp_path, "autoplay.log")
        return path.read_text(errors="replace") if path else ""

    assert run.wait_until(lambda: "frozen at frame" in autoplay_log(), timeout=180), run.stdout()[-1000:]
    # The frozen frame is presented again and again, and a few of its pixels may still change
    # (the overlay is drawn anew each time): the screenshot is compared with the window while
    # the window showed the same picture before and after it was taken.
    for _ in range(5):
        before = grab(run)
        shot = take_screenshot(run)
        if grab(run).rgb == before.rgb:
            break
    assert (shot.width, shot.height) == (640, 480)
    assert demoshots.looks_like_race(shot)
    shown = sampled(before, (0, 0, 800, 600), (640, 480))
    assert shot.rgb == shown, differences(shot.rgb, shown, 640)


# ---- Keys: the completing key of a shortcut is the platform's ----------------------------

ALT = "38=80 b8=80 "
SHORTCUTS_OFF = "[shortcuts]\nfullscreen = off\nscreenshot = off\n"
TOGGLE = "2 _NET_WM_STATE_FULLSCREEN 0 1"

# Settings, the keys typed, what the guest sees while they are held, whether the window
# manager is asked to toggle full screen.
KEY_CASES = [
    (None, "alt+s", ALT, False),
    (None, "alt+Return", ALT, True),
    (SHORTCUTS_OFF, "alt+s", "1f=80 38=80 9f=80 b8=80 ", False),
    (SHORTCUTS_OFF, "alt+Return", "1c=80 38=80 9c=80 b8=80 ", False),
    ("[shortcuts]\nfullscreen = Ctrl+f\n", "ctrl+f", "1d=80 9d=80 ", True),
    ("[shortcuts]\nfullscreen = Ctrl+f\n", "alt+Return", "1c=80 38=80 9c=80 b8=80 ", False),
]


@pytest.fixture
def wm_watch(xdisplay, tmp_path):
    """The _NET_WM_STATE requests sent to the root window, as a window manager sees them:
    a function that returns those sent so far (it waits until the watcher has seen them)."""
    output = tmp_path / "wmwatch.txt"
    with open(output, "wb") as out:
        proc = start_i386(WMWATCH, display=xdisplay, output=out)
    try:
        assert wait_until(lambda: "watching" in output.read_text(), timeout=30)

        def requests():
            assert run_i386(WMWATCH, args=["mark"], env={"DISPLAY": xdisplay}).returncode == 0
            mark = "0x0 3 0 0 0"
            assert wait_until(lambda: mark in output.read_text().split("\n"), timeout=30)
            lines = output.read_text().split("\n")
            return lines[1:lines.index(mark)]

        yield requests
    finally:
        proc.kill()
        proc.wait()


def key_states(run):
    path = guest_file(run.directory, "keys.txt")
    return path.read_text().split("\n")[:-1] if path else []


@pytest.mark.parametrize("settings, keys, held, toggles", KEY_CASES)
def test_a_shortcut_takes_its_key_from_the_game_and_makes_its_request(tmp_path, xdisplay, runs, wm_watch, settings,
                                                                       keys, held, toggles):
    run = start(tmp_path, xdisplay, guest="keypoll", settings=settings)
    runs.append(run)
    run.wait_for_file("ready")
    window = run.window_id()
    run.xdotool("windowfocus", "--sync", window)
    run.xdotool("key", keys)
    # The keys come and go in order: once the guest has seen them released, every press has
    # been taken.
    assert run.wait_until(lambda: held in key_states(run) and key_states(run)[-1] == "", timeout=30), key_states(run)
    # Before and after, part of the combination may be seen; never a key beyond it.
    assert all(set(state.split()) <= set(held.split()) for state in key_states(run)), key_states(run)
    assert wm_watch() == ([f"{int(window):#x} {TOGGLE}"] if toggles else [])
    assert not (tmp_path / "screenshots").exists()  # the guest presents nothing to take
    close(run)


# ---- Starting full screen -------------------------------------------------------------------

@pytest.mark.parametrize("settings, asked", [
    (None, False),
    ("[video]\nfullscreen = no\n", False),
    ("[video]\nfullscreen = yes\n", True),
])
def test_the_window_asks_for_full_screen_before_it_is_shown_when_the_player_says_so(tmp_path, xdisplay, runs,
                                                                                    settings, asked):
    run = start(tmp_path, xdisplay, settings=settings)
    runs.append(run)
    run.wait_for_file("ready")
    window = run.window_id()
    prop = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True, timeout=30,
                          env={"DISPLAY": xdisplay}).stdout.strip()
    # Without the request the property is not there ("not found", or "no such atom" on a
    # server where nobody has named it yet).
    assert (prop == "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FULLSCREEN") == asked, prop
    assert asked or prop.startswith("_NET_WM_STATE:  no"), prop
    # No display mode is switched: the window keeps its size (no window manager acts here).
    size = run.xdotool("getwindowgeometry", window)
    assert "Geometry: 800x600" in size, size
    close(run)


# ---- The filter ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def large_display():
    server, display = start_xvfb(1920, 1440)
    yield display
    server.kill()
    server.wait()


# The filter and the frame mode, then the picture's area in a 1700 x 1300 window and the
# whole multiple it is shown at (0: scaled to fit, blended).
FILTER_CASES = [
    ("sharp", None, (800, 600), (50, 50, 1600, 1200), 2),
    ("sharp", "640 480", (640, 480), (210, 170, 1280, 960), 2),
    ("smooth", None, (800, 600), (0, 13, 1700, 1275), 0),
]


@pytest.mark.parametrize("filter_name, mode, frame, area, factor", FILTER_CASES)
def test_the_sharp_filter_shows_each_frame_pixel_as_a_square_block(tmp_path, large_display, runs, filter_name, mode,
                                                                    frame, area, factor):
    run = start(tmp_path, large_display, settings=f"[video]\nfilter = {filter_name}\n", mode=mode)
    runs.append(run)
    run.wait_for_file("ready")
    run.xdotool("windowmove", "--sync", run.window_id(), "0", "0")
    run.xdotool("windowsize", "--sync", run.window_id(), "1700", "1300")
    image = wait_settled(run, (1700, 1300), area)
    if factor:
        x0, y0 = area[:2]
        for y in range(frame[1]):
            row = b"".join(pattern(x, y) * factor for x in range(frame[0]))
            for dy in range(factor):
                start_at = ((y0 + y * factor + dy) * image.width + x0) * 3
                assert image.rgb[start_at:start_at + len(row)] == row, (y, dy)
    # The screenshot is the frame, whatever the scale.
    shot = take_screenshot(run)
    shown = sampled(image, area, frame)
    assert shot.rgb == shown, differences(shot.rgb, shown, frame[0])
    if factor:
        assert shot.rgb == pattern_frame(*frame)
    close(run)


@pytest.mark.skipif(not have_apitrace(), reason="apitrace is not installed")
@pytest.mark.parametrize("settings, filter_name", [
    (None, "GL_LINEAR"),
    ("[video]\nfilter = smooth\n", "GL_LINEAR"),
    ("[video]\nfilter = sharp\n", "GL_NEAREST"),
])
def test_the_screen_textures_filter_as_the_player_chose(tmp_path, xdisplay, runs, settings, filter_name):
    trace = tmp_path / "calls.trace"
    run = start(tmp_path, xdisplay, settings=settings, env=apitrace_env(trace))
    runs.append(run)
    run.wait_for_file("ready")
    close(run)
    # The screen textures of each screen mode (the window's first, then the guest's).
    filters = [line for line in gl_calls(trace) if "_FILTER" in line]
    assert filters == 2 * [
        f"glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MIN_FILTER, param = {filter_name})",
        f"glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MAG_FILTER, param = {filter_name})",
    ]

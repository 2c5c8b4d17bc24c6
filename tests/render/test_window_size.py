"""A window the player can size: the window manager's new size (here xdotool's) scales the
picture to fit, in its 4:3 shape with black bars, while the guest goes on with the same mode
and frames; on a desktop smaller than 800 x 600 the window fits the screen."""
import shutil

import pytest

from harness import BUILD
from live import LiveRun, guest_file
from xtools import start_xvfb

pytestmark = pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed")

RED, GREEN, BLUE, WHITE, BLACK = (0xF8, 0, 0), (0, 0xFC, 0), (0, 0, 0xF8), (0xF8, 0xFC, 0xF8), (0, 0, 0)
BARS = [RED, GREEN, BLUE, WHITE]


def picture_of(run, size, area):
    """Waits until the window has that size and shows frame16's four bars in the area
    (x, y, width, height from the top left) and black around it; returns the screenshot's
    (width, height) and, on failure, what it found."""
    x0, y0, w, h = area
    inside = [(x0 + int((i + 0.5) * w / 4), y0 + h // 2) for i in range(4)] + [
        (x0 + 2, y0 + 2), (x0 + w - 3, y0 + h - 3)]
    outside = [(x, y) for x, y in [(x0 // 2, size[1] // 2), (x0 + w + (size[0] - x0 - w) // 2, size[1] // 2),
                                   (size[0] // 2, y0 // 2), (size[0] // 2, y0 + h + (size[1] - y0 - h) // 2)]
               if not (x0 <= x < x0 + w and y0 <= y < y0 + h) and x < size[0] and y < size[1]]
    found = {}

    def shown():
        width, height, rows = run.screenshot()
        found["last"] = (width, height)
        if (width, height) != size:
            return False
        found["last"] = (width, height, [rows[y][x] for x, y in inside], [rows[y][x] for x, y in outside])
        return found["last"][2] == BARS + [RED, WHITE] and set(found["last"][3]) <= {BLACK}

    return run.wait_until(shown, timeout=30, step=0.2), found.get("last"), outside


@pytest.fixture
def frame16(tmp_path, xdisplay):
    run = LiveRun(tmp_path, "frame16", xdisplay)
    try:
        run.wait_for_file("ready")
        yield run
    finally:
        run.kill()


# Window size, then the picture's area in it: the largest 4:3 area, centred.
SIZES = [
    ((1000, 600), (100, 0, 800, 600)),   # wider: bars left and right
    ((400, 500), (0, 100, 400, 300)),    # taller: bars above and below
    ((1024, 768), (0, 0, 1024, 768)),    # larger, same shape: scaled up, no bars
    ((800, 600), (0, 0, 800, 600)),      # back to the size it opened at
]


def test_a_resized_window_scales_the_picture_into_its_4_3_area_with_black_bars(frame16):
    run = frame16
    # Screenshots show what lies on the screen: the window goes to its top left corner.
    run.xdotool("windowmove", "--sync", run.window_id(), "0", "0")
    for size, area in SIZES:
        run.xdotool("windowsize", "--sync", run.window_id(), *map(str, size))
        ok, found, outside = picture_of(run, size, area)
        assert ok, (size, area, found, outside)
    # The guest noticed nothing: it goes on flipping its mode and ends when closed.
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()
    assert guest_file(run.directory, "guest.log") is None
    assert guest_file(run.directory, "written.txt").read_bytes() == b"complete\n"


def test_on_a_desktop_smaller_than_800_by_600_the_window_fits_the_screen(tmp_path):
    server, display = start_xvfb(640, 400)
    try:
        run = LiveRun(tmp_path, "frame16", display)
        try:
            run.wait_for_file("ready")
            # 640 x 400 holds a 4:3 window of 533 x 400.
            ok, found, outside = picture_of(run, (533, 400), (0, 0, 533, 400))
            assert ok, found
            run.close_window()
            assert run.wait(timeout=60) == 0, run.stdout()
        finally:
            run.kill()
    finally:
        server.kill()
        server.wait()


def test_a_resized_window_scales_the_demos_3d_race_between_black_bars(tmp_path, xdisplay):
    demo = BUILD / "guests" / "demo"
    shutil.copytree(demo / "data", tmp_path / "data")
    (tmp_path / "autoplay.txt").write_text("title 30\nrace 100000\n")
    run = LiveRun(tmp_path, "demo", xdisplay)
    try:
        # The race's 16-bit overlay reports its upload times.
        assert run.wait_until(lambda: "Vantor Cup - C:" in run.stdout(), timeout=120), run.stdout()
        run.xdotool("windowmove", "--sync", run.window_id(), "0", "0")
        run.xdotool("windowsize", "--sync", run.window_id(), "1024", "500")
        # The picture: 666 x 500 from x = 179 (its outermost column may be the frame's own
        # edge); the scene reaches across it, the bars beside it are black.
        bars, inside = (0, 100, 178, 845, 950, 1023), (181, 400, 600, 842)

        def looked():
            width, height, rows = run.screenshot()
            if (width, height) != (1024, 500):
                return None
            return {y: ([rows[y][x] for x in bars], [rows[y][x] for x in inside]) for y in (150, 300)}

        def scaled():
            found = looked()
            return found is not None and all(set(black) == {BLACK} and BLACK not in scene
                                             for black, scene in found.values())

        assert run.wait_until(scaled, timeout=60, step=0.3), looked()
    finally:
        run.kill()

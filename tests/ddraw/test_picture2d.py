"""2D frames on the screen where the obvious picture matters: 8-bit double buffering, BltFast
into the frame, the key colour outside 3D operation, the window's edges in every listed mode,
and the back buffer of modes outside the list. The guest (picture2d.c) presents, writes
"ready" and then presents nothing more, so a screenshot shows exactly the last present."""
import pytest

from live import LiveRun, guest_file

SCALE_640 = 800 / 640


@pytest.fixture
def picture2d(tmp_path, xdisplay):
    runs = []

    def start(case):
        (tmp_path / "case.txt").write_text(case)
        run = LiveRun(tmp_path, "picture2d", xdisplay)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.kill()


def finish(run):
    (run.directory / "done").write_text("done")
    assert run.wait(timeout=60) == 0, run.stdout()[-2000:] + guest_log(run)


def guest_log(run):
    log = guest_file(run.directory, "guest.log")
    return log.read_text(errors="replace") if log else ""


def at_frame(image, x, y, frame_width, frame_height):
    """The window pixel at the centre of frame pixel (x, y)."""
    return image.pixel(int((x + 0.5) * 800 / frame_width), int((y + 0.5) * 600 / frame_height))


def test_8bit_back_buffer_unlock_presents_nothing(picture2d):
    """Lock and Unlock of the back buffer, then Flip: one present per frame. The guest has
    just drawn its next frame into the back buffer; the window shows the last flipped one,
    not a page the guest never drew."""
    run = picture2d("flip8")
    run.wait_for_file("ready")
    image = run.picture()
    for x, y in [(0, 0), (320, 240), (639, 479), (100, 400)]:
        assert at_frame(image, x, y, 640, 480) == (10, 200, 30), (x, y)
    finish(run)


@pytest.mark.parametrize("case, frame, square, colour", [
    ("bltfast16", (640, 480), (100, 100, 32), (0xF8, 0, 0)),
    ("bltfast8", (320, 200), (50, 60, 16), (40, 80, 120)),
])
def test_bltfast_lands_in_the_frame_at_its_position(picture2d, case, frame, square, colour):
    run = picture2d(case)
    run.wait_for_file("ready")
    image = run.picture()
    x0, y0, side = square
    # The square's inside (away from its filtered border), and black around it.
    for x, y in [(x0 + 2, y0 + 2), (x0 + side - 3, y0 + 2), (x0 + 2, y0 + side - 3), (x0 + side - 3, y0 + side - 3)]:
        assert at_frame(image, x, y, *frame) == colour, (x, y)
    for x, y in [(x0 - 3, y0 + 2), (x0 + side + 2, y0 + 2), (x0 + 2, y0 + side + 2), (x0 + 2, y0 - 3)]:
        assert at_frame(image, x, y, *frame) == (0, 0, 0), (x, y)
    # Rows at a row length of 800 pixels would have put the last row around here instead.
    last = (y0 + side - 1) * 800 + x0
    assert at_frame(image, last % frame[0] + 4, last // frame[0], *frame) == (0, 0, 0)
    finish(run)


def test_the_key_colour_shows_as_a_colour_without_a_device(picture2d):
    """0x0801 is an ordinary colour of a 2D frame: (8, 0, 8), not the white shown before."""
    run = picture2d("key2d")
    run.wait_for_file("ready")
    image = run.picture()
    assert at_frame(image, 320, 240, 640, 480) == (8, 0, 8)
    assert at_frame(image, 100, 100, 640, 480) == (0xF8, 0xFC, 0xF8)
    finish(run)


def test_the_window_edges_show_the_frame_edges_in_every_listed_mode(picture2d):
    """A frame with a border 3 pixels wide in (200, 160, 40) around (40, 80, 120): the
    window's outermost rows and columns show the border's own colour in all 24 modes."""
    run = picture2d("edges")
    border = (200, 160, 40)
    wrong = []
    for n in range(24):
        run.wait_for_file(f"ready_{n}")
        image = run.picture()
        edge = [image.pixel(x, y) for x in range(800) for y in (0, 599)]
        edge += [image.pixel(x, y) for y in range(600) for x in (0, 799)]
        off = [p for p in edge if p != border]
        if off:
            wrong.append((n, len(off), off[0]))
        (run.directory / f"next_{n}").write_text("next")
    assert run.wait(timeout=60) == 0, run.stdout()[-2000:] + guest_log(run)
    assert wrong == []


def test_the_back_buffer_reports_the_frame_in_unlisted_modes(picture2d):
    run = picture2d("backbuffer")
    assert run.wait(timeout=120) == 0, run.stdout()[-2000:] + guest_log(run)

"""Frames on the screen: 16-, 8- and 32-bit guest frames as the window shows them under Xvfb,
exact to the pixel; the keyboard while the guest flips; closing the window."""
import pytest

from harness import preload_library
from live import LiveRun, guest_file
from xtools import apitrace_env, gl_calls, have_apitrace


def colours_at(run, points):
    width, height, rows = run.screenshot()
    assert (width, height) == (800, 600)
    return [rows[y][x] for x, y in points]


# The middle of each bar, away from the edges that the stretch filters.
def bar_centres(bars, y=300):
    return [(int((i + 0.5) * 800 / bars), y) for i in range(bars)]


@pytest.fixture
def live(tmp_path, xdisplay):
    runs = []

    def start(guest, **kw):
        run = LiveRun(tmp_path, guest, xdisplay, **kw)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.kill()


def test_16bit_frame_keys_and_close(live):
    run = live("frame16")
    run.wait_for_file("ready")
    # 5-6-5 colours shifted up: 0xF800 is (0xF8, 0, 0), white is (0xF8, 0xFC, 0xF8).
    assert colours_at(run, bar_centres(4) + [(100, 10), (700, 590)]) == [
        (0xF8, 0, 0), (0, 0xFC, 0), (0, 0, 0xF8), (0xF8, 0xFC, 0xF8), (0xF8, 0, 0), (0xF8, 0xFC, 0xF8)]

    # The Up arrow reads as down under both of its codes while the guest flips, then up.
    run.xdotool("windowfocus", "--sync", run.window_id())
    run.xdotool("keydown", "Up")
    held = run.wait_for_file("down").decode()
    run.xdotool("keyup", "Up")
    run.wait_for_file("up")
    assert held == "48=80 c8=80 "

    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()
    assert guest_file(run.directory, "written.txt").read_bytes() == b"complete\n"
    assert "Vantor Cup - C:" in run.stdout()


def test_8bit_frame_shows_the_palette_exactly(live):
    run = live("frame8")
    run.wait_for_file("ready")
    assert colours_at(run, bar_centres(4)) == [(0x12, 0x34, 0x56), (0xFE, 0x01, 0x80), (0xFF, 0xFF, 0xFF),
                                               (0x07, 0xC0, 0x3B)]
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()


def test_32bit_frame_is_shown_whatever_its_alpha(live):
    run = live("frame32")
    run.wait_for_file("ready")
    assert colours_at(run, bar_centres(4)) == [(0xFF, 0, 0), (0, 0xFF, 0), (0, 0, 0xFF), (0x12, 0x34, 0x56)]
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()


def test_split_screen_tiles_each_show_their_part(live):
    """A GL whose largest texture is 512: the 800 x 600 frame is drawn from four tiles."""
    shim = preload_library("ddraw", "maxtex512")
    run = live("frame16", env={"LD_PRELOAD": str(shim)})
    run.wait_for_file("ready")
    # Tiles: x < 512 or not, y < 512 or not; bars every 200 pixels.
    points = [(100, 300), (300, 300), (450, 300), (100, 560), (450, 560), (550, 300), (700, 300), (550, 560),
              (700, 560)]
    red, green, blue, white = (0xF8, 0, 0), (0, 0xFC, 0), (0, 0, 0xF8), (0xF8, 0xFC, 0xF8)
    assert colours_at(run, points) == [red, green, blue, red, blue, blue, white, blue, white]
    run.close_window()
    assert run.wait(timeout=60) == 0
    assert "Warning: New Screenres resolution exceeded limit 1024x1024 of 512x512" in run.stdout()


def test_frames_from_a_guest_that_creates_directdraw_before_its_window(live):
    run = live("early")
    run.wait_for_file("ready")
    assert colours_at(run, [(400, 300), (10, 10), (790, 590)]) == [(0, 0xFC, 0)] * 3
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()
    assert "Render Start by DDRAW create" in run.stdout()


def present_calls(texture, scrx, scry, ofx, ofy, bytes_uploaded):
    """The GL calls of one 2D present of a converted frame, up to the buffer swap."""
    return [
        "glPushAttrib(mask = GL_ALL_ATTRIB_BITS | GL_MULTISAMPLE_BIT | 0xdff00000)",
        "glMatrixMode(mode = GL_PROJECTION)",
        "glPushMatrix()",
        "glLoadIdentity()",
        "glMatrixMode(mode = GL_MODELVIEW)",
        "glPushMatrix()",
        "glLoadIdentity()",
        "glOrtho(left = -1, right = 1, bottom = -1, top = 1, zNear = 0, zFar = -100)",
        f"glBindTexture(target = GL_TEXTURE_2D, texture = {texture})",
        "glDisable(cap = GL_DEPTH_TEST)",
        "glDisable(cap = GL_BLEND)",
        "glDisable(cap = GL_FOG)",
        "glTexEnvi(target = GL_TEXTURE_ENV, pname = GL_TEXTURE_ENV_MODE, param = GL_MODULATE)",
        f"glTexSubImage2D(target = GL_TEXTURE_2D, level = 0, xoffset = 0, yoffset = 0, width = {scrx}, "
        f"height = {scry}, format = GL_BGRA, type = GL_UNSIGNED_BYTE, pixels = blob({bytes_uploaded}))",
        # The frame's last column and row once more beyond it, and the corner.
        f"glPixelStorei(pname = GL_UNPACK_ROW_LENGTH, param = {scrx})",
        f"glPixelStorei(pname = GL_UNPACK_SKIP_PIXELS, param = {scrx - 1})",
        "glPixelStorei(pname = GL_UNPACK_SKIP_ROWS, param = 0)",
        f"glTexSubImage2D(target = GL_TEXTURE_2D, level = 0, xoffset = {scrx}, yoffset = 0, width = 1, "
        f"height = {scry}, format = GL_BGRA, type = GL_UNSIGNED_BYTE, pixels = blob({bytes_uploaded}))",
        "glPixelStorei(pname = GL_UNPACK_SKIP_PIXELS, param = 0)",
        f"glPixelStorei(pname = GL_UNPACK_SKIP_ROWS, param = {scry - 1})",
        f"glTexSubImage2D(target = GL_TEXTURE_2D, level = 0, xoffset = 0, yoffset = {scry}, width = {scrx}, "
        f"height = 1, format = GL_BGRA, type = GL_UNSIGNED_BYTE, pixels = blob({bytes_uploaded}))",
        f"glPixelStorei(pname = GL_UNPACK_SKIP_PIXELS, param = {scrx - 1})",
        f"glPixelStorei(pname = GL_UNPACK_SKIP_ROWS, param = {scry - 1})",
        f"glTexSubImage2D(target = GL_TEXTURE_2D, level = 0, xoffset = {scrx}, yoffset = {scry}, width = 1, "
        f"height = 1, format = GL_BGRA, type = GL_UNSIGNED_BYTE, pixels = blob({bytes_uploaded}))",
        "glPixelStorei(pname = GL_UNPACK_ROW_LENGTH, param = 0)",
        "glPixelStorei(pname = GL_UNPACK_SKIP_PIXELS, param = 0)",
        "glPixelStorei(pname = GL_UNPACK_SKIP_ROWS, param = 0)",
        "glDisable(cap = GL_BLEND)",
        "glDisable(cap = GL_ALPHA_TEST)",
        "glColor3f(red = 1, green = 1, blue = 1)",
        "glBegin(mode = GL_QUADS)",
        f"glTexCoord2f(s = {ofx}, t = 0)",
        "glVertex2f(x = 1, y = 1)",
        "glTexCoord2f(s = 0, t = 0)",
        "glVertex2f(x = -1, y = 1)",
        f"glTexCoord2f(s = 0, t = {ofy})",
        "glVertex2f(x = -1, y = -1)",
        f"glTexCoord2f(s = {ofx}, t = {ofy})",
        "glVertex2f(x = 1, y = -1)",
        "glEnd()",
        "glMatrixMode(mode = GL_PROJECTION)",
        "glPopMatrix()",
        "glMatrixMode(mode = GL_MODELVIEW)",
        "glPopMatrix()",
        "glPopAttrib()",
    ]


@pytest.mark.skipif(not have_apitrace(), reason="apitrace is not installed")
def test_a_16bit_present_makes_these_gl_calls(live, tmp_path):
    trace = tmp_path / "frames.trace"
    run = live("frame16", env=apitrace_env(trace))
    run.wait_for_file("ready")
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()
    calls = gl_calls(trace, keep_glx=True)
    swaps = [i for i, call in enumerate(calls) if call.startswith("glXSwapBuffers")]
    assert len(swaps) >= 4
    # Between two swaps: the pacing's flushes, if any, then the present.
    for first, second in zip(swaps[1:], swaps[2:]):
        present = [c for c in calls[first + 1:second] if c != "glFlush()"]
        assert present == present_calls(1, 800, 600, 0.78125, 0.5859375, 800 * 600 * 4)

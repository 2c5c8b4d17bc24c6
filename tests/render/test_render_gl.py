"""The GL calls of the screen and of the render commands, recorded with apitrace from the
render probe on a private X display, and the render thread's hold on the GL."""
import pytest

from glcalls import first_screen_calls, mode_calls, projection_calls
from harness import BUILD, i386_build_only, limit
from xtools import apitrace_env, gl_calls, have_apitrace, start_i386

PROBE = BUILD / "tests" / "render" / "render_probe"

needs_apitrace = pytest.mark.skipif(not have_apitrace(i386_probe=True), reason="apitrace is not installed")
pytestmark = i386_build_only("render_probe drives the i386 build's own window layer and ring, not the programs "
                             "under test (the x86-64 programs' GL calls are checked through their guests)")


def run_probe(tmp_path, display, mode, record=True):
    trace = tmp_path / f"{mode}.trace"
    proc = start_i386(PROBE, [mode], display=display, cwd=tmp_path, env=apitrace_env(trace, i386_probe=True) if record else {})
    out, err = proc.communicate(timeout=limit(120))
    assert proc.returncode == 0, out.decode(errors="replace") + err.decode(errors="replace")
    return out.decode().splitlines(), trace


@needs_apitrace
def test_screen_modes_set_up_the_gl_and_the_frame(tmp_path, xdisplay):
    lines, trace = run_probe(tmp_path, xdisplay, "screens")
    assert lines == [
        "screen 64x64x8: SCRX=64 SCRY=64 BPP=8 OFX=1 OFY=1 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 MAXTEXSZ=16384 window=yes",
        "screen 640x480x16: SCRX=640 SCRY=480 BPP=16 OFX=0.625 OFY=0.9375 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 "
        "MAXTEXSZ=16384 window=yes",
        "screen 642x481x24: SCRX=648 SCRY=484 BPP=32 OFX=0.632812 OFY=0.945312 CONVBUFF=no TEXTURE=1,0,0,0 SPLIT=0 "
        "MAXTEXSZ=16384 window=yes",
        "screen 320x200x8: SCRX=320 SCRY=200 BPP=8 OFX=0.625 OFY=0.78125 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 "
        "MAXTEXSZ=16384 window=yes",
        "pages apart: yes, cleared: yes, handle matches: yes",
        "screen 800x600, depth 16, pitch 1600, refresh 60 Hz",
    ]
    expected = (first_screen_calls()
                + mode_calls(640, 480, 1024, 512)
                + mode_calls(648, 484, 1024, 512)
                + mode_calls(320, 200, 512, 256))
    assert gl_calls(trace) == expected
    glx = [line.split("(")[0] for line in gl_calls(trace, keep_glx=True) if line.startswith("glX")]
    # One window, one context, and one swap: the window's first frame.
    assert glx.count("glXCreateContext") == 1
    assert glx.count("glXSwapBuffers") == 1


@needs_apitrace
def test_each_command_makes_its_gl_call(tmp_path, xdisplay):
    lines, trace = run_probe(tmp_path, xdisplay, "commands")
    assert lines[1:] == [
        "-- commands",
        "-- binding",
        "bound 1: LASTBIND=1 error=0",
        "bound none: LASTBIND=0",
        "bound wrong target: LASTBIND=0 error=1",
        "-- deleting",
        "deleted 2: live=0 LASTBIND=0",
        "Failed to clean up texture 3!!!",
        "image: yes pitch=208",
    ]
    calls = gl_calls(trace)
    assert calls[:len(first_screen_calls())] == first_screen_calls()
    assert calls[len(first_screen_calls()):] == [
        # The fog colour is also the clear colour, opaque; other fog parameters are not.
        "glClearColor(red = 0.25, green = 0.5, blue = 0.75, alpha = 1)",
        "glFogfv(pname = GL_FOG_COLOR, params = {0.25, 0.5, 0.75, 0.125})",
        "glFogfv(pname = GL_FOG_DENSITY, params = &0.5)",
        "glMaterialfv(face = GL_FRONT, pname = GL_AMBIENT, params = {0.5, 0.5, 0.5, 1})",
        "glMaterialiv(face = GL_FRONT, pname = GL_SHININESS, params = &3)",
        "glEnable(cap = GL_BLEND)",
        "glDisable(cap = GL_BLEND)",
        "glShadeModel(mode = GL_FLAT)",
        "glHint(target = GL_FOG_HINT, mode = GL_NICEST)",
        "glTexEnvi(target = GL_TEXTURE_ENV, pname = GL_TEXTURE_ENV_MODE, param = GL_MODULATE)",
        "glFogf(pname = GL_FOG_START, param = 2.5)",
        "glFogi(pname = GL_FOG_MODE, param = GL_LINEAR)",
        "glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_WRAP_S, param = GL_CLAMP)",
        "glBlendFunc(sfactor = GL_SRC_ALPHA, dfactor = GL_ONE_MINUS_SRC_ALPHA)",
        "glFlush()",
        # The viewport command: the window's size, whatever size it carries.
        *projection_calls(64, 64),
        "glBindTexture(target = GL_TEXTURE_2D, texture = 1)",
        "glBindTexture(target = GL_TEXTURE_2D, texture = 0)",
        "glBindTexture(target = GL_TEXTURE_CUBE_MAP, texture = 1)",
        "glGetError() = GL_INVALID_OPERATION",
        "glBindTexture(target = GL_TEXTURE_CUBE_MAP, texture = 0)",
        "glGenTextures(n = 2, textures = {2, 3})",  # the probe's own
        "glBindTexture(target = GL_TEXTURE_2D, texture = 0)",
        "glDeleteTextures(n = 1, textures = &2)",
        "glDeleteTextures(n = 1, textures = &3)",
    ]


@needs_apitrace
def test_with_the_render_thread_every_gl_call_is_made_on_it(tmp_path, xdisplay):
    lines, trace = run_probe(tmp_path, xdisplay, "thread")
    assert lines == [
        "render thread started: yes",
        "screen 64x64x8: SCRX=64 SCRY=64 BPP=8 OFX=1 OFY=1 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 MAXTEXSZ=16384 window=yes",
        "screen 640x480x16: SCRX=640 SCRY=480 BPP=16 OFX=0.625 OFY=0.9375 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 "
        "MAXTEXSZ=16384 window=yes",
        "image: yes, main thread context: none, pending: 0",
    ]
    calls = gl_calls(trace, with_threads=True, keep_glx=True)
    threads = {line.split(" ", 1)[0] for line in calls if not line.split(" ", 1)[1].startswith("glXGetCurrentContext")}
    assert len(threads) == 1, threads
    bare = [line.split(" ", 1)[1] for line in calls if not line.split(" ", 1)[1].startswith("glX")]
    assert bare == (first_screen_calls()
                    + ["glEnable(cap = GL_BLEND)",
                       "glClearColor(red = 1, green = 0, blue = 0, alpha = 1)",
                       "glFogfv(pname = GL_FOG_COLOR, params = {1, 0, 0, 1})"]
                    + mode_calls(640, 480, 1024, 512)
                    + ["glDisable(cap = GL_BLEND)", "glFlush()"])


def test_a_desktop_sized_first_screen_keeps_the_window_at_800_by_600(tmp_path, xdisplay):
    # The test display (1024 x 768) offers no 800 x 600 mode to switch to: the window opens
    # as usual, and the frame is the desktop's size.
    lines, _ = run_probe(tmp_path, xdisplay, "fullscreen", record=False)
    assert lines == [
        "screen -1x-1x16: SCRX=1024 SCRY=768 BPP=16 OFX=1 OFY=0.75 CONVBUFF=yes TEXTURE=1,0,0,0 SPLIT=0 "
        "MAXTEXSZ=16384 window=yes",
        "desktop 1024x768, window 800x600 at 112,84",
    ]

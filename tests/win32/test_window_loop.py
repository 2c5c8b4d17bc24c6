"""The guest's window and message loop end to end: registering the class, creating the
window (the platform's 800 x 600 window opens), the game thread run from GetMessageA, the
window closed when it ends, and the program's clean exit."""
import shutil

import pytest

from glcalls import first_screen_calls, mode_calls
from harness import guest_object, limit, program_file, run_platform
from xtools import apitrace_env, gl_calls, have_apitrace, start_i386, wait_until, window_info


def prepare(tmp_path, program="platform_al"):
    shutil.copy(program_file(program), tmp_path / program)
    shutil.copy(guest_object("window_loop"), tmp_path / "vanobj.o")
    return tmp_path / program


def test_window_opens_for_the_game_thread_and_closes_after_it(tmp_path, xdisplay):
    program = prepare(tmp_path)
    log = tmp_path / "stdout.txt"
    with open(log, "wb") as out:
        proc = start_i386(program, display=xdisplay, cwd=tmp_path, output=out)
        try:
            # The game thread runs: the window is there.
            assert wait_until(lambda: (tmp_path / "Open").exists(), timeout=60), log.read_text()
            info = window_info(xdisplay, "Vantor Cup")
            (tmp_path / "Seen").touch()
            # The message loop has ended: the window is gone, the program still runs.
            assert wait_until(lambda: (tmp_path / "Closed").exists(), timeout=60), log.read_text()
            after = window_info(xdisplay, "Vantor Cup")
            (tmp_path / "Seen2").touch()
            returncode = proc.wait(timeout=limit(60))
        finally:
            if proc.poll() is None:
                proc.kill()
    failures = (tmp_path / "guest.log").read_text() if (tmp_path / "guest.log").exists() else ""
    assert returncode == 0, failures or log.read_text()
    assert info is not None and (info["Width"], info["Height"]) == ("800", "600")
    assert after is None
    lines = [l for l in log.read_text().splitlines() if not l.startswith("Failed to find FILE")]
    tail = lines[lines.index("Resuming game thread from main thread") - 1:]
    assert tail[0].startswith("CreateThread(Stack=0 , Address=0x")
    assert tail[0].endswith(" , Parm=0x7 ,  Flags=0)")
    assert tail[1:] == ["Resuming game thread from main thread", "Returning from main!",
                        "No game thread to resume", "Returning from main!"]


def test_without_a_display_the_window_cannot_open_and_the_program_ends(tmp_path):
    result = run_platform(tmp_path, guest="window_loop", display=":1234")
    assert result.returncode == 1
    assert result.after_loader() == ["!!!!!!!!!!!!!!!! ERROR !!!!!!!!!!!!!!!!", "Vantor 4",
                                     "Failed to switch to graphics mode", ""]


@pytest.mark.skipif(not have_apitrace(), reason="apitrace is not installed")
def test_the_guest_window_sets_up_the_gl_on_the_main_thread(tmp_path, xdisplay):
    program = prepare(tmp_path)
    for name in ("Seen", "Seen2"):
        (tmp_path / name).touch()  # no waiting for the test
    trace = tmp_path / "guest.trace"
    proc = start_i386(program, display=xdisplay, cwd=tmp_path, env=apitrace_env(trace))
    out, err = proc.communicate(timeout=limit(120))
    assert proc.returncode == 0, out.decode(errors="replace")
    # The first window opens the screen; the DirectDraw class's window sets up the same
    # 64 x 64 frame again, keeping its texture.
    calls = gl_calls(trace, with_threads=True)
    assert {line.split(" ", 1)[0] for line in calls} == {"@0"}
    bare = [line.split(" ", 1)[1] for line in calls]
    assert bare == first_screen_calls() + mode_calls(64, 64, 64, 64)
    glx = [line.split("(")[0] for line in gl_calls(trace, keep_glx=True) if line.startswith("glX")]
    assert glx.count("glXSwapBuffers") == 1
    assert "glXDestroyContext" in glx  # the window closed after the game thread


def test_without_a_class_or_a_game_thread_the_window_opens_and_the_loop_ends(tmp_path, xdisplay):
    result = run_platform(tmp_path, guest="window_noclass", display=xdisplay)
    assert result.returncode == 0, result.guest_log() or result.stdout
    assert result.after_loader() == ["No game thread to resume", "Returning from main!", ""]

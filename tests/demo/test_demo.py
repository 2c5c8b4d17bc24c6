"""The bundled demo end to end, under Xvfb: it shows its title screen, starts the race on Enter,
draws 3D frames with the overlay, steers on the arrow keys, leaves on Escape, plays sound,
writes its save file and log, and ends with exit status 0."""
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import pytest

from harness import BUILD, PROGRAMS, ROOT, limit, program_file, programs_are_64bit, run_i386, run_platform

sys.path.insert(0, str(ROOT / "tools"))
import demoshots  # noqa: E402

# No scripted keys: Enter, the arrows and Escape come from the X server. The frame limits only
# end a run whose keys never arrive; they are long, as a busy machine may take many seconds to
# deliver a key and show that the game saw it.
AUTOPLAY = "title 3600\nrace 3600\nresult 20\n"
SAVE = "BEST 50\r\nRACES 4\r\n"


def prepare_game(directory, program="platform_al", autoplay=None, source=None):
    """A fresh game directory of the demo (demoshots.prepare_game) with the program under test,
    or the program file source."""
    path = demoshots.prepare_game(directory, program=program, autoplay=autoplay)
    shutil.copy(source or program_file(program), path)
    return path


def find_window(server, proc):
    """The demo's window once it exists, or None once the program has ended without one."""
    end = time.monotonic() + limit(60)
    while time.monotonic() < end and proc.poll() is None:
        window = demoshots.find_window(server.display, 1.0)
        if window:
            return window
    return None


def wave_samples(path):
    """(channels, rate, samples) of the WAV file OpenAL's wave writer made: 16-bit integer or
    32-bit float samples (the latter also in the extensible format), scaled to 16 bits."""
    data = path.read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    pos, fmt, body = 12, None, b""
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"fmt ":
            fmt = data[pos + 8:pos + 8 + size]
        elif kind == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    assert fmt is not None
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]   # the sub-format's code
    if tag == 3 and bits == 32:
        floats = struct.unpack(f"<{len(body) // 4}f", body[:len(body) // 4 * 4])
        return channels, rate, [int(f * 32767) for f in floats]
    assert tag == 1 and bits == 16, (tag, bits)
    return channels, rate, struct.unpack(f"<{len(body) // 2}h", body[:len(body) // 2 * 2])


def test_demo_plays_end_to_end(tmp_path):
    server = demoshots.XServer()
    program = prepare_game(tmp_path / "game", autoplay=AUTOPLAY)
    game = program.parent
    (game / "data" / "BEST.SAV").write_text(SAVE)   # found by its own name, in upper case
    wave, output = tmp_path / "sound.wav", tmp_path / "stdout.txt"
    proc = demoshots.start_game(program, server.display, wave, output)
    shots = {}
    try:
        window = find_window(server, proc)
        assert window, output.read_text(errors="replace")
        shots["title"] = demoshots.wait_for(server.display, window, demoshots.looks_like_title, limit(300), proc)
        assert shots["title"] is not None, f"no title screen after {limit(300):.0f} s"
        # Each key is held until the game has shown that it saw it, however slowly it runs.
        demoshots.key_down(server.display, window, "Return")
        shots["race"] = demoshots.wait_for(server.display, window, demoshots.looks_like_race, limit(300), proc)
        demoshots.key_up(server.display, "Return")
        assert shots["race"] is not None, f"no race {limit(300):.0f} s after Enter"
        # Held for as many frames as natively, however slowly the program runs here.
        demoshots.hold_key(server.display, window, "Right", limit(3.0))
        shots["steered"] = demoshots.wait_for(server.display, window, demoshots.looks_like_race, limit(60), proc)
        demoshots.key_down(server.display, window, "Escape")
        code = proc.wait(timeout=limit(300))
        demoshots.key_up(server.display, "Escape")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.close()
        for name, image in shots.items():
            if image is not None:
                image.save_png(tmp_path / f"{name}.png")

    stdout = output.read_text(errors="replace")
    assert code == 0, stdout[-3000:]
    assert "Returning from main!" in stdout
    log = (game / "Autoplay.log").read_text()
    # The keys reached the game through DirectInput and changed what happened.
    assert re.search(r"^title frames \d+ ended by ENTER key", log, re.M), log
    assert re.search(r"^race frames \d+ ended by ESCAPE key", log, re.M), log
    x_max = int(re.search(r"^player x from -?\d+ to (-?\d+)", log, re.M).group(1))
    assert x_max > 0, log
    # The race was drawn: sky, grass and road under the overlay's score panel.
    steered = shots["steered"] or shots["race"]
    assert steered.share(demoshots.SKY, demoshots.is_sky_blue) > 0.9
    assert steered.share((8, 8, 168, 68), lambda r, g, b: b > r and b > 40 and r < 120) > 0.5
    # The save file was read (best 50, 4 races before) and written back under the same name.
    score = int(re.search(r"^score (\d+) best (\d+) races (\d+)", log, re.M).group(1))
    save = (game / "data" / "BEST.SAV").read_bytes()
    assert save == f"# Vantor Cup demo\r\nBEST {max(score, 50)}\r\nRACES 5\r\n".encode()
    assert "course 'LAKESIDE SPRINT' segments 240 items 24 best 50" in log
    # Music and effects were streamed and played.
    channels, rate, samples = wave_samples(wave)
    assert len(samples) / channels / rate > 1.0, "less than a second of sound"
    loud = sum(1 for s in samples[::7] if abs(s) > 500)
    assert loud > len(samples[::7]) // 10, "the sound is silent"


def test_demo_without_its_course_says_what_is_missing(tmp_path, xdisplay):
    """Without data/level1.dat the demo shows its message box, which on this platform waits for
    Enter and ends the program with status 1; the path that was not found and the message are
    on standard output."""
    result = run_platform(tmp_path, guest="demo", display=xdisplay, stdin=b"\n",
                          env={"ALSOFT_CONF": str(tmp_path / "none.conf")})
    assert result.returncode == 1, result.stdout
    after = result.after_loader()
    assert "Failed to find PATH 'Data'" in after
    assert "MessageBoxA: Vantor Cup: The course Data\\Level1.DAT is missing or damaged." in after
    assert "Returning from main!" not in after
    assert not (tmp_path / "Autoplay.log").exists()


@pytest.mark.parametrize("program", ["platform_al", "platform_ao"])
def test_closing_the_window_ends_the_race_at_once(tmp_path, program):
    """Closing the window while the race runs and the sound thread streams ends the program
    at once with exit status 0."""
    home = tmp_path / "home"
    home.mkdir()
    (home / ".libao").write_text("default_driver=null\n")
    server = demoshots.XServer()
    program_path = prepare_game(tmp_path / "game", program=program, autoplay="title 5\nrace 100000\n")
    output = tmp_path / "stdout.txt"
    proc = demoshots.start_game(program_path, server.display, tmp_path / "sound.wav", output, env={"HOME": str(home)})
    try:
        window = find_window(server, proc)
        assert demoshots.wait_for(server.display, window, demoshots.looks_like_race, limit(300), proc) is not None
        close = run_i386(BUILD / "tests" / "dinput" / "x11close", args=[demoshots.WINDOW_TITLE],
                         env={"DISPLAY": server.display})
        assert close.returncode == 0, close.stderr
        code = proc.wait(timeout=limit(120))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.close()
    stdout = output.read_text(errors="replace")
    assert code == 0, stdout[-2000:]
    assert "Returning from main!" not in stdout


def test_demo_returns_to_its_title_after_each_race(tmp_path):
    """Without a script the demo plays like a game: after a race and its result it shows its
    title again, where Enter starts the next race and Escape ends the demo with status 0. Two
    races are counted in the save file."""
    server = demoshots.XServer()
    program = prepare_game(tmp_path / "game")
    game = program.parent
    output = tmp_path / "stdout.txt"
    proc = demoshots.start_game(program, server.display, tmp_path / "sound.wav", output)

    def press_until(key, test, what):
        demoshots.key_down(server.display, window, key)
        waited = limit(300)
        shot = demoshots.wait_for(server.display, window, test, waited, proc)
        demoshots.key_up(server.display, key)
        assert shot is not None, f"{what} (waited {waited:.0f} s):\n" + output.read_text(errors="replace")[-2000:]
        # The game reads the keyboard once a frame: a release and the next press of the same
        # key within one frame would read as the key held throughout. Slow frames under
        # emulation take this long.
        time.sleep(limit(0.25))

    try:
        window = find_window(server, proc)
        assert window, output.read_text(errors="replace")
        assert demoshots.wait_for(server.display, window, demoshots.looks_like_title, limit(300), proc) is not None
        for race in (1, 2):
            press_until("Return", demoshots.looks_like_race, f"no race {race} after Enter")
            # Escape ends the race; Enter leaves its result for the title. A tap (the platform
            # keeps a press until the game has read it): held for long, Escape could outlast
            # the result's 180 frames where frames run fast, and the Enter meant for the result
            # would start the next race from the title.
            demoshots.hold_key(server.display, window, "Escape", 0.1)
            press_until("Return", demoshots.looks_like_title, f"no title after race {race}")
        demoshots.key_down(server.display, window, "Escape")
        code = proc.wait(timeout=limit(300))
        demoshots.key_up(server.display, "Escape")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.close()
    stdout = output.read_text(errors="replace")
    assert code == 0, stdout[-3000:]
    assert "Returning from main!" in stdout
    save = (game / "data" / "Best.sav").read_bytes()
    assert b"RACES 2\r\n" in save, save


# Frames 4 (title) and 30 (race, steering right) stay on the screen until Enter.
CONFINED_AUTOPLAY = "title 8\nfreeze 4\nrace 24\nfreeze 30\nresult 4\nkey right 14 12\n"
FROZEN = (4, 30)


def frozen_pictures(game, server, proc, *outputs):
    """The pictures of the scripted demo's frozen frames, {frame: picture}: each taken once the
    frame stands, then Enter lets the demo go on. outputs: the files that hold what the
    programs said, for the failure's message."""
    def said():
        return "\n".join(path.read_text(errors="replace")[-2000:] for path in outputs)
    pictures = {}
    window = find_window(server, proc)
    assert window, said()
    for frame in FROZEN:
        assert demoshots.wait_for_log(game, f"frozen at frame {frame}", limit(300), proc), said()
        time.sleep(limit(0.5))  # the frozen frame has been presented
        pictures[frame] = demoshots.grab(server.display, window)
        demoshots.hold_key(server.display, window, "Return", limit(0.5))
    return pictures


def play_through_launcher(game, server, options):
    """Plays the scripted demo in `game` through tools/play with `options` and the build of the
    programs under test: (status, the launcher's standard error, the program's output,
    {frame: picture})."""
    (game / "alsoft.conf").write_text(f"[general]\ndrivers=wave\n[wave]\nfile={game / 'sound.wav'}\n")
    env = {"PATH": os.environ["PATH"], "HOME": str(game.parent), "DISPLAY": server.display,
           "ALSOFT_CONF": str(game / "alsoft.conf"), "PLATFORM_BUILD": str(PROGRAMS), "VANTOR_DIALOG": "no",
           "XDG_CONFIG_HOME": str(game.parent / "config")}
    output, errors = game.parent / f"{game.name}.out", game.parent / f"{game.name}.err"
    with open(output, "wb") as out, open(errors, "wb") as err:
        proc = subprocess.Popen([str(ROOT / "tools" / "play"), *options, str(game)], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=env)
    try:
        pictures = frozen_pictures(game, server, proc, errors, output)
        proc.wait(timeout=limit(300))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, errors.read_text(errors="replace"), output.read_text(errors="replace"), pictures


def test_the_demo_plays_confined_exactly_as_unconfined(tmp_path):
    """The same scripted race through the launcher, confined (the default) and with
    --no-sandbox: the same pictures, log, save file and sound."""
    if not (PROGRAMS / "vantor-confine").exists():
        pytest.skip(f"{PROGRAMS / 'vantor-confine'} is not built")
    runs = {}
    server = demoshots.XServer()
    try:
        for name, options in (("confined", []), ("unconfined", ["--no-sandbox"])):
            game = prepare_game(tmp_path / name, autoplay=CONFINED_AUTOPLAY).parent
            runs[name] = (game, *play_through_launcher(game, server, options))
    finally:
        server.close()
    (confined, code, err, out, pictures), (free, free_code, free_err, free_out, free_pictures) = \
        runs["confined"], runs["unconfined"]
    assert (code, free_code) == (0, 0), err + out[-2000:]
    assert "the game runs confined" in err and "the game runs confined" not in free_err
    for frame in FROZEN:
        assert pictures[frame] is not None and free_pictures[frame] is not None
        assert pictures[frame].rgb == free_pictures[frame].rgb, f"frame {frame} differs"
    assert demoshots.looks_like_title(pictures[4]) and demoshots.looks_like_race(pictures[30])
    assert autoplay_log(confined) == autoplay_log(free)
    assert "race frames 24 ended by script" in autoplay_log(confined)
    assert (confined / "data" / "Best.sav").read_bytes() == (free / "data" / "Best.sav").read_bytes()
    # Everything but the run's addresses and window handles (the X server's ids, which depend on
    # the connections open at the time) is the same on standard output.
    def masked(text):
        return [re.sub(r"0x[0-9a-f]+|Thread=[0-9A-F]+|hwnd=[0-9a-f]+", "0x", line) for line in text.splitlines()
                if "Vantor Cup - C:" not in line]
    assert masked(out) == masked(free_out)
    sound = [wave_samples(game / "sound.wav") for game in (confined, free)]
    assert sound[0][:2] == sound[1][:2]
    for channels, rate, samples in sound:
        assert len(samples) / channels / rate > 1.0, "less than a second of sound"
        assert sum(1 for s in samples[::7] if abs(s) > 500) > len(samples[::7]) // 10, "the sound is silent"


def autoplay_log(game):
    """The demo's log but for what counts wall time: the sound streamed while frames stood still
    and the frames the operator's Enter was held."""
    return [line for line in (game / "Autoplay.log").read_text().splitlines()
            if not line.startswith(("sound: ", "keys seen"))]


def pixel_differences(rgb, other):
    """How many pixels of two pictures of one size differ, and the most any channel does."""
    assert len(rgb) == len(other)
    count, step = 0, 0
    for i in range(0, len(rgb), 3):
        if rgb[i:i + 3] != other[i:i + 3]:
            count += 1
            step = max(step, *(abs(a - b) for a, b in zip(rgb[i:i + 3], other[i:i + 3])))
    return count, step


@pytest.mark.skipif(not programs_are_64bit(), reason="compares the x86-64 programs with the i386 build's own: "
                                                    "runs where the programs under test are the x86-64 ones")
def test_the_x86_64_programs_play_the_demo_as_the_i386_build_does(tmp_path):
    """The same scripted race with the i386 build's platform_al and with the x86-64 one: the same
    pictures to the pixel, the same log and save file, the same kind of sound."""
    runs = {}
    server = demoshots.XServer()
    try:
        for name, source in (("i386", BUILD / "platform_al"), ("x86_64", program_file("platform_al"))):
            program = prepare_game(tmp_path / name, autoplay=CONFINED_AUTOPLAY, source=source)
            # Each frame pixel shown as it is: the smooth filter's blend is the GL's own, and
            # the i386 and x86-64 renderers round it differently.
            (program.parent / "settings.ini").write_text("[video]\nfilter = sharp\n")
            output = tmp_path / f"{name}.out"
            proc = demoshots.start_game(program, server.display, tmp_path / f"{name}.wav", output)
            try:
                pictures = frozen_pictures(program.parent, server, proc, output)
                code = proc.wait(timeout=limit(300))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            runs[name] = (program.parent, code, output.read_text(errors="replace"), pictures)
    finally:
        server.close()
    (reference, code, out, pictures), (game, code64, out64, pictures64) = runs["i386"], runs["x86_64"]
    assert (code, code64) == (0, 0), out64[-2000:]
    # The title is the platform's own 2D frame: the same to the pixel. The race's 3D scene is
    # rasterised by the GL, whose i386 and x86-64 builds round a few pixels on edges one step
    # apart (the commands the platform gives it are compared exactly by the 3D guests' call
    # streams): a wrong texture, blend or vertex would change far more, and by more.
    allowed = {4: (0, 0), 30: (480, 2)}  # frame: (pixels, channel step)
    for frame in FROZEN:
        most_pixels, most_step = allowed[frame]
        assert pictures[frame] is not None and pictures64[frame] is not None
        count, step = pixel_differences(pictures[frame].rgb, pictures64[frame].rgb)
        if count > most_pixels or step > most_step:
            for name, shots in (("i386", pictures), ("x86_64", pictures64)):
                shots[frame].save_png(tmp_path / f"{name}-frame{frame}.png")
            pytest.fail(f"frame {frame} differs from the i386 build's in {count} pixels, by up to {step} "
                        f"(both pictures in {tmp_path})")
    # Shown sharp, the frame stands at its own size in the middle of the window.
    frames = {frame: pictures64[frame].middle(demoshots.FRAME_W, demoshots.FRAME_H) for frame in FROZEN}
    assert demoshots.looks_like_title(frames[4]) and demoshots.looks_like_race(frames[30])
    assert autoplay_log(game) == autoplay_log(reference)
    assert (game / "data" / "Best.sav").read_bytes() == (reference / "data" / "Best.sav").read_bytes()
    sound = [wave_samples(tmp_path / f"{name}.wav") for name in ("i386", "x86_64")]
    assert sound[0][:2] == sound[1][:2]
    channels, rate, samples = sound[1]
    assert len(samples) / channels / rate > 1.0, "less than a second of sound"
    assert sum(1 for s in samples[::7] if abs(s) > 500) > len(samples[::7]) // 10, "the sound is silent"

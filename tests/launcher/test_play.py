"""tools/play tells the user what is missing before it starts a game: one case per situation,
made with temporary directories and the environment."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import BUILD, ROOT, guest_object

PLAY = ROOT / "tools" / "play"
NEEDS_QEMU = pytest.mark.skipif(not shutil.which("qemu-i386"), reason="qemu-i386 is not installed")


def alsoft(tmp_path, drivers):
    conf = tmp_path / "alsoft.conf"
    conf.write_text(f"[general]\ndrivers={drivers}\n[wave]\nfile={tmp_path / 'out.wav'}\n")
    return str(conf)


def libao_home(tmp_path, driver):
    home = tmp_path / "aohome"
    home.mkdir(exist_ok=True)
    (home / ".libao").write_text(f"default_driver={driver}\n")
    return str(home)


def game_dir(tmp_path):
    game = tmp_path / "game"
    game.mkdir()
    shutil.copy(guest_object("hello"), game / "vanobj.o")
    return game


def play(args, env):
    full = {"PATH": os.environ["PATH"], "HOME": env.pop("HOME", "/nonexistent"), "PLATFORM_BUILD": str(BUILD)}
    full.update({k: v for k, v in env.items() if v is not None})
    proc = subprocess.run([str(PLAY), *map(str, args)], capture_output=True, timeout=120, env=full)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


# Each case: how to set up (game directory, environment, program) and what the user is told.
# Refusals end with status 2 before anything starts; a missing sound output is a warning.
CASES = {
    "no such directory": dict(game="missing", code=2, says="there is no directory"),
    "no vanobj.o": dict(game="empty", code=2, says="no vanobj.o in"),
    "unknown program": dict(program="platform_xx", code=2, says="unknown program 'platform_xx'"),
    "program not built": dict(env=lambda t: {"PLATFORM_BUILD": str(t)}, code=2,
                              says="platform_al is not built yet"),
    "no 32-bit support and no emulator": dict(
        env=lambda t: {"I386_PROBE": "/bin/false", "QEMU_I386": "no-such-qemu-i386"}, code=2,
        says="does not run 32-bit x86 programs, and the emulator no-such-qemu-i386 is not installed"),
    "DISPLAY unset": dict(display=None, code=2, says="no display: DISPLAY is not set"),
    "display unreachable": dict(display=":987", code=2, says="cannot open the display ':987'"),
    "OpenAL without a device": dict(env=lambda t: {"ALSOFT_CONF": alsoft(t, "nonexistent")}, code=0,
                                    says="warning: OpenAL finds no sound device"),
    "OpenAL with a device": dict(env=lambda t: {"ALSOFT_CONF": alsoft(t, "wave")}, code=0,
                                 says="ready to run", quiet=True),
    "libao without a driver": dict(program="platform_ao", env=lambda t: {"HOME": libao_home(t, "nonexistent")},
                                   code=0, says="warning: libao has no working default driver"),
    "libao with a driver": dict(program="platform_ao", env=lambda t: {"HOME": libao_home(t, "null")}, code=0,
                                says="ready to run", quiet=True),
}


@pytest.mark.parametrize("name", CASES)
def test_play_reports_what_is_missing(tmp_path, xdisplay, name):
    case = CASES[name]
    if case.get("display", "") == ":987" and Path("/tmp/.X11-unix/X987").exists():
        pytest.skip("display :987 exists on this machine")
    game = {"missing": tmp_path / "nothing-here", "empty": tmp_path}.get(case.get("game"))
    game = game or game_dir(tmp_path)
    env = {"DISPLAY": case.get("display", xdisplay), "ALSOFT_CONF": alsoft(tmp_path, "wave")}
    env.update(case.get("env", lambda t: {})(tmp_path))
    code, out, err = play(["--check", game, case.get("program", "platform_al")], env)
    assert code == case["code"], err
    assert case["says"] in err
    if case.get("quiet"):
        assert "warning" not in err
    if game.is_dir():
        assert not (game / "platform_al").exists(), "--check must not place or start the program"


@NEEDS_QEMU
def test_play_says_when_it_emulates(tmp_path, xdisplay):
    code, out, err = play(["--check", game_dir(tmp_path)],
                          {"DISPLAY": xdisplay, "I386_PROBE": "/bin/false", "ALSOFT_CONF": alsoft(tmp_path, "wave")})
    assert code == 0, err
    assert "runs under qemu-i386 (slower)" in err


def test_play_starts_the_game_from_its_directory(tmp_path, xdisplay):
    """Without --check the program is copied beside vanobj.o and started there."""
    game = game_dir(tmp_path)
    code, out, err = play([game], {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave")})
    assert code == 0, out + err
    assert out.startswith("starting...\n")
    assert (game / "platform_al").read_bytes() == (BUILD / "platform_al").read_bytes()


def test_play_refuses_wrong_arguments(tmp_path):
    code, out, err = play([], {})
    assert code == 2
    assert err.startswith("usage: tools/play [--check] GAME_DIR [platform_al|platform_ao]")

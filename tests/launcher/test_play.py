"""tools/play tells the user what is missing before it starts a game and how the game ended:
one case per situation, made with temporary directories and the environment."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from harness import BUILD, ROOT, guest_object, limit, native_i386
from xtools import wait_until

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


def play(args, env, stdin=b"", launcher=PLAY, user=None):
    """The launcher's status, output and error. Its standard error is no terminal: dialogs are
    off unless env asks for them."""
    full = {"PATH": os.environ["PATH"], "HOME": env.pop("HOME", "/nonexistent"), "PLATFORM_BUILD": str(BUILD),
            "VANTOR_DIALOG": "no"}
    full.update({k: v for k, v in env.items() if v is not None})
    command = [str(launcher), *map(str, args)]
    if user:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    proc = subprocess.run(command, capture_output=True, timeout=limit(120), env=full, input=stdin)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def garbage(game):
    (game / "vanobj.o").write_bytes(b"MZ this is a Windows program, not a converted object" * 10)


def upper_case_object(game):
    (game / "vanobj.o").rename(game / "VANOBJ.O")


def object_directory(game):
    (game / "vanobj.o").unlink()
    (game / "vanobj.o").mkdir()


def cut_short(size):
    """An object copied only up to `size` bytes."""
    def setup(game):
        whole = (game / "vanobj.o").read_bytes()
        (game / "vanobj.o").write_bytes(whole[:size])
    return setup


def fake_findmnt(tmp_path, options):
    """A findmnt that reports the game directory's mount with these options."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    script = bin_dir / "findmnt"
    script.write_text(f"#!/bin/sh\ncase \"$*\" in *TARGET*) echo /mnt/usb ;; *) echo {options} ;; esac\n")
    script.chmod(0o755)
    return {"PATH": f"{bin_dir}:{os.environ['PATH']}"}


# Each case: how to set up (game directory, environment, program) and what the user is told
# (a text, or several that must all appear).
# Refusals end with status 2 before anything starts; a missing sound output is a warning.
CASES = {
    "no such directory": dict(game="missing", code=2, says="there is no directory"),
    "no vanobj.o": dict(game="empty", code=2, says="no vanobj.o in"),
    "unknown program": dict(program="platform_xx", code=2, says="unknown program 'platform_xx'"),
    "program not built": dict(env=lambda t: {"PLATFORM_BUILD": str(t)}, code=2,
                              says="platform_al is not built yet"),
    "demo not built": dict(game="demo", env=lambda t: {"PLATFORM_BUILD": str(t)}, code=2,
                           says="the demo is not built yet (looked in {build}/guests/demo): build it with: cmake"),
    "no 32-bit support and no emulator": dict(
        env=lambda t: {"I386_PROBE": "/bin/false", "QEMU_I386": "no-such-qemu-i386"}, code=2,
        says="does not run 32-bit x86 programs, and the emulator no-such-qemu-i386 is not installed"),
    "DISPLAY unset": dict(display=None, code=2, says="no display: DISPLAY is not set"),
    "display unreachable": dict(display=":987", code=2, says="cannot open the display ':987'"),
    "OpenAL without a device": dict(env=lambda t: {"ALSOFT_CONF": alsoft(t, "nonexistent")}, code=0,
                                    says="warning: no sound device: OpenAL found none, so the game plays silently."),
    "OpenAL with its null output": dict(env=lambda t: {"ALSOFT_CONF": alsoft(t, "null")}, code=0,
                                        says="warning: no sound device: OpenAL plays to its null output"),
    "OpenAL with a device": dict(env=lambda t: {"ALSOFT_CONF": alsoft(t, "wave")}, code=0,
                                 says="ready to run", quiet=True),
    "libao without a driver": dict(program="platform_ao", env=lambda t: {"HOME": libao_home(t, "nonexistent")},
                                   code=0, says="warning: no sound device: libao has no working driver, so the game plays silently."),
    "libao with a driver": dict(program="platform_ao", env=lambda t: {"HOME": libao_home(t, "null")}, code=0,
                                says="ready to run", quiet=True),
    # What the game directory holds and allows; each refusal names its fix.
    # The checker's first error, not its notes and warnings.
    "not a game object": dict(setup=garbage, code=2,
                              says=("not a game object: {game}/vanobj.o: 25962 sections: the loader keeps at most 32",
                                    "The platform loads only an ELF32 i386 relocatable object converted from the "
                                    "game; convert the game again")),
    "vanobj.o a directory": dict(setup=object_directory, code=2,
                                 says="'{game}/vanobj.o' is a directory, not the game's object"),
    "vanobj.o cut short in its sections": dict(
        setup=cut_short(3000), code=2,
        says=("lies outside the file (3000 bytes)",
              "The file begins as a game object but ends too soon: copy it again from where it came")),
    "vanobj.o cut short in its header": dict(
        setup=cut_short(40), code=2,
        says=("file of 40 bytes is too short for an ELF32 header",
              "The file begins as a game object but ends too soon: copy it again from where it came")),
    "VANOBJ.O in upper case": dict(setup=upper_case_object, code=2,
                                   says="but there is VANOBJ.O: the platform opens vanobj.o in lower case. "
                                        "Rename it: mv '{game}/VANOBJ.O' '{game}/vanobj.o'"),
    "noexec mount": dict(env=lambda t: fake_findmnt(t, "rw,nosuid,nodev,noexec,relatime"), code=2,
                         says="is on a file system mounted noexec (/mnt/usb): programs cannot run there. "
                              "Copy the game to another file system"),
    "exec mount": dict(env=lambda t: fake_findmnt(t, "rw,nosuid,nodev,relatime"), code=0, says="ready to run"),
}


@pytest.mark.parametrize("name", CASES)
def test_play_reports_what_is_missing(tmp_path, xdisplay, name):
    case = CASES[name]
    if case.get("display", "") == ":987" and Path("/tmp/.X11-unix/X987").exists():
        pytest.skip("display :987 exists on this machine")
    game = {"missing": tmp_path / "nothing-here", "empty": tmp_path}.get(case.get("game"))
    game = game or game_dir(tmp_path)
    case.get("setup", lambda g: None)(game)
    target = ["--demo"] if case.get("game") == "demo" else [game]
    env = {"DISPLAY": case.get("display", xdisplay), "ALSOFT_CONF": alsoft(tmp_path, "wave")}
    env.update(case.get("env", lambda t: {})(tmp_path))
    says = [text.format(game=game, build=tmp_path) for text in
            (case["says"] if isinstance(case["says"], tuple) else (case["says"],))]
    code, out, err = play(["--check", *target, case.get("program", "platform_al")], env)
    assert code == case["code"], err
    assert all(text in err for text in says), err
    if case.get("quiet"):
        assert "warning" not in err
    if game.is_dir():
        assert not (game / "platform_al").exists(), "--check must not place or start the program"
    if case["code"] == 2:
        # --check predicts play: the same refusal, and nothing started.
        env.update(case.get("env", lambda t: {})(tmp_path))
        code, out, err = play([*target, case.get("program", "platform_al")], env)
        assert (code, out) == (2, ""), err
        assert all(text in err for text in says), err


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
    assert err.startswith("usage: tools/play [--check] [OPTIONS...] GAME_DIR [platform_al|platform_ao]")


def test_check_lists_the_settings_in_force_and_where_each_came_from(tmp_path, xdisplay):
    """The user's file, the game directory's and the launcher's options, each overriding the one
    before; an unusable line is named with its file and line."""
    game = game_dir(tmp_path)
    config = tmp_path / "config"
    (config / "vantor-cup").mkdir(parents=True)
    user = config / "vantor-cup" / "settings.ini"
    user.write_text("[video]\nfilter = sharp\nfullscreen = yes\n[keys]\nw = Up\n")
    (game / "settings.ini").write_text("[video]\nfullscreen = no\nscale = 3\n")
    code, out, err = play(["--check", "--no-sound", "--set", "keys.a=Left", game],
                          {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"),
                           "XDG_CONFIG_HOME": str(config)})
    assert code == 0, err
    expected = [
        f"WARNING: {game}/settings.ini:3: unknown video setting 'scale' (fullscreen, filter); the line is ignored",
        f"settings: fullscreen = no ({game}/settings.ini:2)",
        f"settings: filter = sharp ({user}:2)",
        "settings: sound = off (launcher option)",
        "settings: shortcut fullscreen = Alt+Return (default)",
        f"settings: key w = Up ({user}:5)",
        "settings: key a = Left (launcher option)",
        "settings: pad a = Return (default)",
    ]
    lines = err.splitlines()
    for line in expected:
        assert f"tools/play: {line}" in lines, err
    assert not (game / "platform_al").exists()


@pytest.mark.parametrize("args, says", [
    (["--filter", "blurry", "game"], "--filter takes smooth or sharp, not 'blurry'"),
    (["--filter=blurry", "game"], "--filter takes smooth or sharp, not 'blurry'"),
    (["--filter"], "--filter takes smooth or sharp"),
    (["--set", "fullscreen", "game"], "--set takes SECTION.NAME=VALUE (for example keys.w=Up), not 'fullscreen'"),
    (["--set=keys.w", "game"], "--set takes SECTION.NAME=VALUE (for example keys.w=Up), not 'keys.w'"),
    (["--set", "keys.w=Up\n[video]\nfullscreen=yes", "game"], "--set takes SECTION.NAME=VALUE, on one line"),
])
def test_play_refuses_settings_it_cannot_use(args, says):
    code, out, err = play(["--check", *args], {})
    assert code == 2
    assert err.startswith(f"tools/play: {says}\nusage:"), err


def test_the_settings_reach_the_game(tmp_path, xdisplay):
    """The program reads the game directory's file and the launcher's options, and names what
    it cannot use on its standard output before it starts."""
    game = game_dir(tmp_path)
    (game / "settings.ini").write_text("[keys]\nw = Upp\n")
    code, out, err = play(["--set", "video.zoom=2", game], {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave")})
    assert code == 0, out + err
    assert out.startswith(
        f"WARNING: {game}/settings.ini:2: 'Upp' is not a game key, or one too many (at most 4); the line is ignored\n"
        "WARNING: launcher option: unknown video setting 'zoom' (fullscreen, filter); the option is ignored\n"
        "starting...\n"), out


def test_a_game_already_running_in_the_directory(tmp_path, xdisplay):
    """The programs lock their game directory; the launcher finds the lock and names the fix."""
    game = game_dir(tmp_path)
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave")}
    directory = os.open(game, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(directory, fcntl.LOCK_EX | fcntl.LOCK_NB)
        for args in (["--check", game], [game]):
            code, out, err = play(args, dict(env))
            assert code == 2, err
            assert f"a game is already running in '{game}': end it first (one game per directory)." in err
        assert not (game / "platform_al").exists()
    finally:
        os.close(directory)
    code, out, err = play(["--check", game], dict(env))
    assert code == 0, err


def nobody_can_run_the_launcher():
    """Whether user nobody may read the launcher and the build (a checkout under a private home
    directory, for example, is closed to other users)."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return False
    probe = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
             "test", "-r", str(PLAY), "-a", "-x", str(BUILD / "i386probe")]
    return subprocess.run(probe).returncode == 0


@pytest.mark.skipif(not nobody_can_run_the_launcher(),
                    reason="needs root to act as another user, and a checkout that user may read")
def test_a_directory_the_user_cannot_write(xdisplay):
    """As a user without write permission (root may write anywhere, so the test acts as nobody)."""
    scratch = Path(tempfile.mkdtemp(prefix="vantor-readonly-"))
    try:
        scratch.chmod(0o755)
        game = game_dir(scratch)
        game.chmod(0o555)
        env = {"DISPLAY": xdisplay, "PLATFORM_BUILD": str(BUILD), "I386_PROBE": "/bin/true"}
        code, out, err = play(["--check", game], dict(env), user=65534)
        assert code == 2, err
        assert f"the game directory '{game}' is not writable by nobody" in err
        assert "chmod u+w" in err and f"cp -R '{game}' ~/" in err
        # Its data read-only in a directory it may write: ready, with a warning that names them.
        game.chmod(0o777)
        (game / "data").mkdir()
        (game / "data" / "level1.dat").write_text("course")
        (game / "data" / "level1.dat").chmod(0o666)
        (game / "data").chmod(0o555)
        (game / "Best.sav").write_text("BEST 50")
        (game / "Best.sav").chmod(0o444)
        code, out, err = play(["--check", game], dict(env), user=65534)
        assert code == 0, err
        warning = re.search(r"warning: the game cannot write (.*): what it saves there", err)
        assert warning and sorted(warning.group(1).split()) == ["Best.sav", "data"], err
        assert f"chmod -R u+w '{game}'" in err
        (game / "data").chmod(0o777)
        (game / "Best.sav").chmod(0o666)
        code, out, err = play(["--check", game], dict(env), user=65534)
        assert code == 0 and "the game cannot write" not in err, err
        game.chmod(0o700)
        code, out, err = play(["--check", game], dict(env), user=65534)
        assert code == 2, err
        assert f"cannot enter the game directory '{game}' as nobody: make it readable and searchable" in err
        game.chmod(0o777)
        code, out, err = play(["--check", game], dict(env), user=65534)
        assert "not writable" not in err, err
    finally:
        shutil.rmtree(scratch)


def test_help_and_version():
    code, out, err = play(["--help"], {})
    assert code == 0, err
    assert out.startswith("usage: tools/play [--check] [OPTIONS...] GAME_DIR [platform_al|platform_ao]\n")
    for option in ("--check", "--demo", "--help", "--version", "--fullscreen", "--window", "--filter", "--sound",
                   "--no-sound", "--set"):
        assert re.search(rf"^  {option} ", out, re.M), option
    statuses = out[out.index("Exit status:"):]
    for status in ("0", "1", "2", "128+N", "other"):
        assert re.search(rf"^  {re.escape(status)} ", statuses, re.M), status
    version = re.search(r"^project\(\S+ VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
    code, out, err = play(["--version"], {})
    assert (code, out) == (0, f"tools/play (Vantor Cup platform) {version}\n")
    code, out, err = play(["--verbose", "somewhere"], {})
    assert code == 2
    assert err.startswith("tools/play: unknown option '--verbose'\nusage:")


def ending_game(tmp_path, case):
    game = tmp_path / "game"
    game.mkdir()
    shutil.copy(guest_object("ending"), game / "vanobj.o")
    (game / "case.txt").write_text(case)
    return game


# How the game ended, as the launcher tells it, naming the line that stopped it; its own status
# is passed on.
ENDINGS = [
    ("returns_from_start", 0, "the game ended."),
    ("exit_process", 7, "the game ended with its own exit code 7."),
    ("fatal_stop_on_main", 1, "the game stopped (status 1): the platform met something it does not handle: "
                              "unimplemented"),
    ("fatal_stop_on_thread", 1, "the game stopped (status 1): the platform met something it does not handle: "
                                "unimplemented"),
    ("unimplemented_entry", 1, "the game stopped (status 1): the platform met something it does not handle: "
                               "GetStdHandle() !Called!!"),
    ("message_box", 1, "the game stopped (status 1): it showed its own error: Vantor Cup: Disk full"),
]


@pytest.mark.parametrize("case,status,says", ENDINGS, ids=[e[0] for e in ENDINGS])
def test_play_reports_how_the_game_ended(tmp_path, xdisplay, case, status, says):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    code, out, err = play([ending_game(tmp_path, case)], {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"),
                                                          "TMPDIR": str(scratch)}, stdin=b"\n")
    assert code == status, out + err
    assert err.rstrip("\n").endswith(says), err
    assert out.startswith("starting...\n")
    assert list(scratch.iterdir()) == [], "the launcher's stop file is left behind"


def running_program(game):
    """The pid of the platform program started from game, once it runs."""
    for _ in range(600):
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    command = (entry / "cmdline").read_bytes().split(b"\0")
                except OSError:
                    continue
                if any(part == str(game / "platform_al").encode() for part in command):
                    return int(entry.name)
        time.sleep(0.05)
    raise AssertionError("the program did not start")


# Who gets the signal: the program alone, the launcher alone (it passes it on), or the whole
# process group, as a terminal's Ctrl-C does.
SIGNALS = [("program", signal.SIGTERM), ("launcher", signal.SIGTERM), ("launcher", signal.SIGHUP),
           ("group", signal.SIGINT)]


@pytest.mark.parametrize("target,number", SIGNALS, ids=[f"{t}-{signal.Signals(n).name}" for t, n in SIGNALS])
def test_play_reports_a_signal(tmp_path, xdisplay, target, number):
    game = tmp_path / "game"
    game.mkdir()
    shutil.copy(guest_object("stops"), game / "vanobj.o")
    (game / "case.txt").write_text("metrics")   # a fatal stop: waits for Enter
    env = dict(os.environ, DISPLAY=xdisplay, ALSOFT_CONF=alsoft(tmp_path, "wave"), PLATFORM_BUILD=str(BUILD),
               VANTOR_DIALOG="no")
    proc = subprocess.Popen([str(PLAY), str(game)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    try:
        # At its wait for Enter, the program has long set up how it ends on a signal.
        seen = b""
        while b"unimplemented\n" not in seen:
            line = proc.stdout.readline()
            assert line, seen
            seen += line
        program = running_program(game)
        if target == "program":
            os.kill(program, number)
        elif target == "launcher":
            os.kill(proc.pid, number)
        else:
            os.killpg(proc.pid, number)
        # Standard input stays open: its end would end the wait for Enter before the signal.
        proc.wait(timeout=limit(60))
        err = proc.stderr.read()
    finally:
        proc.stdin.close()
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    name = signal.Signals(number).name
    assert proc.returncode == 128 + number, err
    assert f"the game was ended by signal {name} (status {128 + number})" in err.decode()
    assert not Path(f"/proc/{program}").exists(), "the game must not outlive the launcher"


def test_play_reports_a_lost_display(tmp_path):
    sys.path.insert(0, str(ROOT / "tools"))
    import demoshots
    server = demoshots.XServer()
    game = tmp_path / "game"
    demoshots.prepare_game(game, autoplay="title 5\nrace 100000\n")
    env = dict(os.environ, DISPLAY=server.display, ALSOFT_CONF=alsoft(tmp_path, "wave"), PLATFORM_BUILD=str(BUILD),
               VANTOR_DIALOG="no")
    proc = subprocess.Popen([str(PLAY), str(game)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    try:
        assert demoshots.find_window(server.display, limit(60)), "no window"
        server.close()
        out, err = proc.communicate(timeout=limit(120))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.close()
    assert proc.returncode == 1, err
    assert f"the game ended because the display '{server.display}' was lost (status 1)." in err.decode()


def dialog_tools(tmp_path, names):
    """A directory of stand-ins for the dialog tools named, each recording its arguments one per
    line; a PATH with it first, and the record."""
    bin_dir = tmp_path / "dialogs"
    bin_dir.mkdir()
    record = tmp_path / "dialog.txt"
    for tool in names:
        script = bin_dir / tool
        script.write_text(f'#!/bin/sh\necho {tool} >> {record}\nprintf "%s\\n" "$@" >> {record}\n')
        script.chmod(0o755)
    return f"{bin_dir}:{os.environ['PATH']}", record


# Without a terminal the player sees what stopped the game in the desktop's dialog tool:
# (tools present, game case or None for a refusal, what VANTOR_DIALOG says, the tool used and
# the text it must show, or None when no dialog is due).
DIALOGS = [
    (["zenity", "kdialog"], None, None, "zenity", "no vanobj.o in"),
    (["kdialog"], None, None, "kdialog", "no vanobj.o in"),
    (["zenity"], "message_box", None, "zenity", "the game stopped (status 1): it showed its own error: "
                                                "Vantor Cup: Disk full"),
    (["zenity"], "returns_from_start", None, None, None),
    (["zenity"], "message_box", "no", None, None),
]


@pytest.mark.parametrize("tools, case, setting, used, text", DIALOGS,
                         ids=["refusal", "kdialog", "message box", "normal end", "dialogs off"])
def test_without_a_terminal_what_stops_the_game_is_shown_in_a_dialog(tmp_path, xdisplay, tools, case, setting,
                                                                        used, text):
    path, record = dialog_tools(tmp_path, tools)
    game = ending_game(tmp_path, case) if case else tmp_path
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"), "PATH": path}
    env["VANTOR_DIALOG"] = setting or ""
    code, out, err = play([game], env, stdin=b"")
    if used is None:
        assert not record.exists(), record.read_text()
        return
    shown = record.read_text().splitlines()
    assert shown[0] == used and "Vantor Cup" in shown, shown
    assert any(text in line for line in shown), shown
    assert any(line.endswith(err.rstrip("\n").split("\n")[-1][len("tools/play: "):]) for line in shown), (shown, err)


@pytest.mark.skipif(shutil.which("xmessage") is None or shutil.which("zenity") or shutil.which("kdialog"),
                    reason="needs xmessage as the only dialog tool")
def test_the_plain_x_dialog_waits_for_its_ok(tmp_path, xdisplay):
    """With neither zenity nor kdialog, xmessage shows the stop on the display; the launcher
    ends, with the game's status, only when its OK is pressed."""
    game = ending_game(tmp_path, "message_box")
    env = dict(os.environ, DISPLAY=xdisplay, ALSOFT_CONF=alsoft(tmp_path, "wave"), PLATFORM_BUILD=str(BUILD))
    env.pop("VANTOR_DIALOG", None)
    proc = subprocess.Popen([str(PLAY), str(game)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    find = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "^xmessage$"],
                                  capture_output=True, text=True, env={**os.environ, "DISPLAY": xdisplay}).stdout.split()
    try:
        assert wait_until(find, timeout=60), "no dialog"
        time.sleep(0.5)
        assert proc.poll() is None, "the launcher did not wait for the dialog"
        subprocess.run(["xdotool", "windowfocus", "--sync", find()[0], "key", "Return"], check=True,
                       env={**os.environ, "DISPLAY": xdisplay})
        out, err = proc.communicate(timeout=limit(30))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 1
    assert "it showed its own error: Vantor Cup: Disk full" in err.decode()


def stand_in_confiner(tmp_path, refuse_required):
    """A build directory like the real one whose vantor-confine records how the launcher calls
    it and then runs the program unconfined; with refuse_required it refuses --require as a
    machine without Landlock would."""
    build = tmp_path / "build"
    build.mkdir()
    for entry in BUILD.iterdir():
        if entry.name != "vantor-confine":
            (build / entry.name).symlink_to(entry)
    record = tmp_path / "confine-call.txt"
    refusal = ('case " $* " in *" --require "*) echo "vantor-confine: error: the kernel has no Landlock" >&2; '
               'exit 125;; esac\n') if refuse_required else ""
    (build / "vantor-confine").write_text(
        "#!/bin/sh\n"
        f"printf '%s\\n' \"$@\" > {record}\n"
        f"printf '%s' \"$VANTOR_CONFINED\" > {record}.confined\n"
        + refusal +
        'while [ "$1" != -- ]; do shift; done\nshift\nexec "$@"\n')
    (build / "vantor-confine").chmod(0o755)
    return build, record


def test_the_launcher_starts_the_game_through_the_confiner_with_the_directories_it_may_use(tmp_path, xdisplay):
    game = game_dir(tmp_path)
    mods = tmp_path / "my mods"
    mods.mkdir()
    build, record = stand_in_confiner(tmp_path, refuse_required=False)
    code, out, err = play(["--allow", mods, game], {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"),
                                                    "PLATFORM_BUILD": str(build)})
    assert code == 0, out + err
    assert "tools/play: the game runs confined: " in err and "--no-sandbox lifts it" in err
    call = record.read_text().splitlines()
    assert call[:5] == ["--game", str(game), "--allow", str(mods), "--"], call
    program = [str(game / "platform_al")] if native_i386() else [shutil.which("qemu-i386"), str(game / "platform_al")]
    assert call[5:] == program
    assert Path(f"{record}.confined").read_text().split("\n")[:2] == [str(game), str(mods)]
    # Lifted: the program is started as ever, the confiner is not called.
    record.unlink()
    code, out, err = play(["--no-sandbox", game], {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"),
                                                   "PLATFORM_BUILD": str(build)})
    assert code == 0, out + err
    assert not record.exists() and "confined" not in err


def test_sandbox_require_refuses_to_start_a_game_the_machine_cannot_confine(tmp_path, xdisplay):
    game = game_dir(tmp_path)
    build, record = stand_in_confiner(tmp_path, refuse_required=True)
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave"), "PLATFORM_BUILD": str(build)}
    code, out, err = play(["--sandbox=require", game], dict(env))
    assert code == 2, out + err
    assert "vantor-confine: error: the kernel has no Landlock" in err
    assert "tools/play: the game was not started: this machine cannot confine it as --sandbox=require asks" in err
    assert "starting..." not in out
    code, out, err = play([game], dict(env))  # without --require: as well as the machine allows
    assert code == 0, out + err


def test_check_says_what_confinement_this_machine_gives(tmp_path, xdisplay):
    env = {"DISPLAY": xdisplay, "ALSOFT_CONF": alsoft(tmp_path, "wave")}
    code, out, err = play(["--check", game_dir(tmp_path)], dict(env))
    assert code == 0, err
    report = subprocess.run([str(BUILD / "vantor-confine"), "--report"], capture_output=True, text=True).stdout
    for line in report.splitlines():
        assert f"tools/play: confinement: {line}" in err.splitlines(), err
    code, out, err = play(["--check", "--no-sandbox", tmp_path / "game"], dict(env))
    assert "tools/play: confinement: off (--no-sandbox)" in err

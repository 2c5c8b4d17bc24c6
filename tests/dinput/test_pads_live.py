"""Game controllers in a running program: SDL's virtual game controller, preloaded into the
program (virtualpad.c) and driven by commands, plays the keypoll guest's keys through the pad
map. Plugged in before the start or while the program runs, unplugged, across a loss of the
focus, beside the keyboard, remapped by the game directory's settings or by SDL's own mapping
variable; without a pad, or without SDL's controller layer, nothing is printed."""
import re
import shutil
import signal

import pytest

from harness import preload_library, programs_under_qemu
from live import LiveRun, guest_file
from xtools import wait_until

pytestmark = pytest.mark.skipif(shutil.which("xdotool") is None, reason="xdotool is not installed")

VIRTUALPAD = preload_library("dinput", "virtualpad")
CONNECTED = "Game controller connected: "
DISCONNECTED = "Game controller disconnected: "


def preload_env(directory, **flags):
    """The environment that preloads the virtual pad into the program, with virtualpad.c's
    flags (VIRTUAL_PAD_PLUGGED, VIRTUAL_PAD_REFUSE). Under qemu-i386 the library goes to the
    guest's environment only: the emulator, a program of the machine's own architecture, would
    try to load it too."""
    env = {"VIRTUAL_PAD_DIR": str(directory), **flags}
    if programs_under_qemu():
        env["QEMU_SET_ENV"] = f"LD_PRELOAD={VIRTUALPAD}"
    else:
        env["LD_PRELOAD"] = str(VIRTUALPAD)
    return env


class VirtualPad:
    """The preloaded pad's commands (see virtualpad.c). Each waits for its answer, which comes
    once the program has taken in the change."""

    def __init__(self, directory):
        self.directory = directory
        self.sent = 0

    def answer(self, number):
        path = self.directory / "pad.out"
        lines = path.read_text().splitlines() if path.exists() else []
        return next((line.split(" ", 1)[1] for line in lines if line.split(" ", 1)[0] == str(number)), None)

    def send(self, *commands):
        """Sends the commands in order; the last one's answer after "ok" (plug: the GUID)."""
        for command in commands:
            with open(self.directory / "pad.in", "a") as f:
                f.write(command + "\n")
            self.sent += 1
            number = self.sent
            assert wait_until(lambda: self.answer(number) is not None, timeout=30), f"no answer to {command!r}"
            answer = self.answer(number)
            assert answer.startswith("ok"), f"{command!r}: {answer}"
        return answer[2:].strip()


def states(run):
    """The key states the guest has seen so far, one text per change ("" for none held)."""
    path = guest_file(run.directory, "keys.txt")
    return path.read_text().split("\n")[:-1] if path else []


class History:
    """The key states the guest should have seen, in order, from none held."""

    def __init__(self, run):
        self.run = run
        self.expected = [""]

    def then(self, state):
        """Waits until the guest sees `state` as its next change."""
        seen = self.run.wait_until(lambda: state in states(self.run)[len(self.expected):], timeout=30)
        assert seen, (state, self.expected, states(self.run), self.run.stdout())
        self.expected.append(state)

    def play(self, pad, moves):
        """Plays (commands, the state the guest then sees) in turn; a state of None: nothing
        changes, which the whole history shows at the end."""
        for commands, state in moves:
            pad.send(*commands)
            if state is not None:
                self.then(state)

    def check(self):
        assert states(self.run) == self.expected


def wait_for_line(run, line):
    assert run.wait_until(lambda: line in run.stdout().splitlines(), timeout=30), run.stdout()


def close_window(run):
    run.close_window()
    assert run.wait(timeout=60) == 0, run.stdout()


def pad_lines(run):
    """The lines of the program's output about controllers, or from SDL."""
    return [line for line in run.stdout().splitlines() if "controller" in line.lower() or "SDL" in line]


def start(runs, directory, display, settings=None, preload=True, **env):
    """The keypoll guest with the virtual pad preloaded (unless not), its window focused, no
    user's settings file: (run, pad, history)."""
    if settings:
        (directory / "settings.ini").write_text(settings)
    env = {"XDG_CONFIG_HOME": str(directory / "config"), **(preload_env(directory) if preload else {}), **env}
    run = LiveRun(directory, "keypoll", display, env=env)
    runs.append(run)
    run.wait_for_file("ready")
    run.xdotool("windowfocus", "--sync", run.window_id())
    return run, VirtualPad(directory), History(run)


# Each control of the default map pressed and let go: (commands, the state then seen).
DEFAULT_MAP = [
    (["button a 1"], "1c=80 9c=80 "), (["button a 0"], ""),
    (["button start 1"], "1c=80 9c=80 "), (["button start 0"], ""),
    (["button b 1"], "01=80 81=80 "), (["button b 0"], ""),
    (["button back 1"], "01=80 81=80 "), (["button back 0"], ""),
    (["button dpup 1"], "48=80 c8=80 "), (["button dpup 0"], ""),
    (["button dpdown 1"], "50=80 d0=80 "), (["button dpdown 0"], ""),
    (["button dpleft 1"], "4b=80 cb=80 "), (["button dpleft 0"], ""),
    (["button dpright 1"], "4d=80 cd=80 "), (["button dpright 0"], ""),
    (["axis leftx -30000"], "4b=80 cb=80 "), (["axis leftx 0"], ""),
    (["axis leftx 30000"], "4d=80 cd=80 "), (["axis leftx 0"], ""),
    (["axis lefty -30000"], "48=80 c8=80 "), (["axis lefty 0"], ""),
    (["axis lefty 30000"], "50=80 d0=80 "), (["axis lefty 0"], ""),
    (["axis righttrigger 32767"], "48=80 c8=80 "), (["axis righttrigger -32768"], ""),
    (["axis lefttrigger 32767"], "50=80 d0=80 "), (["axis lefttrigger -32768"], ""),
    # Controls mapped to nothing, and small moves inside the dead zone (25%): no change.
    (["button x 1", "button x 0", "button leftshoulder 1", "button leftshoulder 0"], None),
    (["axis leftx -6000", "axis lefty 7000", "axis righttrigger -20000"], None),
    (["axis leftx 0", "axis lefty 0", "axis righttrigger -32768"], None),
    # Two controls at once, let go one by one.
    (["button a 1"], "1c=80 9c=80 "), (["axis leftx -30000"], "1c=80 4b=80 9c=80 cb=80 "), (["button a 0"], "4b=80 cb=80 "),
    (["axis leftx 0"], ""),
]

PAD = "Virtual Test Pad"


def test_a_pad_plugged_in_while_the_game_runs_plays_the_default_map_and_unplugging_lets_go(runs, tmp_path, xdisplay):
    run, pad, history = start(runs, tmp_path, xdisplay)
    pad.send("plug")
    wait_for_line(run, CONNECTED + PAD)
    history.play(pad, DEFAULT_MAP)
    # Unplugged while two controls are held: both keys are let go.
    history.play(pad, [(["button b 1"], "01=80 81=80 "), (["axis lefty 30000"], "01=80 50=80 81=80 d0=80 "), (["unplug"], "")])
    wait_for_line(run, DISCONNECTED + PAD)
    close_window(run)
    history.check()
    assert pad_lines(run) == [CONNECTED + PAD, DISCONNECTED + PAD]


def test_a_pad_plugged_in_before_the_start_plays_beside_the_keyboard(runs, tmp_path, xdisplay):
    """A game key held by the pad and by a key reads down until both let go, in either order."""
    run, pad, history = start(runs, tmp_path, xdisplay, VIRTUAL_PAD_PLUGGED="1")
    wait_for_line(run, CONNECTED + PAD)
    history.play(pad, [(["button dpup 1"], "48=80 c8=80 ")])
    run.xdotool("keydown", "Up")  # Up already down: no change
    pad.send("button dpup 0")  # the keyboard still holds Up: no change
    run.xdotool("keydown", "Left")
    history.then("48=80 4b=80 c8=80 cb=80 ")
    run.xdotool("keyup", "Up")
    history.then("4b=80 cb=80 ")
    run.xdotool("keyup", "Left")
    history.then("")
    run.xdotool("keydown", "Up")
    history.then("48=80 c8=80 ")
    pad.send("axis lefty -30000")  # the stick's Up as well: no change
    run.xdotool("keyup", "Up")  # the stick still holds Up: no change
    history.play(pad, [(["button a 1"], "1c=80 48=80 9c=80 c8=80 "), (["axis lefty 0"], "1c=80 9c=80 "),
                       (["button a 0"], "")])
    close_window(run)
    history.check()
    assert pad_lines(run) == [CONNECTED + PAD]


def test_the_pads_keys_read_released_while_the_focus_is_away_and_a_held_control_counts_once_used_anew(
        runs, tmp_path, xdisplay, other_window):
    run, pad, history = start(runs, tmp_path, xdisplay, VIRTUAL_PAD_PLUGGED="1")
    wait_for_line(run, CONNECTED + PAD)
    history.play(pad, [(["button a 1"], "1c=80 9c=80 ")])
    run.xdotool("windowfocus", "--sync", other_window)
    history.then("")
    pad.send("button b 1", "axis leftx -30000")  # pressed while the focus is away: no change
    # Back in the window: a key pressed then shows that the focus has been taken in.
    run.xdotool("windowfocus", "--sync", run.window_id())
    run.xdotool("keydown", "Left")
    history.then("4b=80 cb=80 ")
    run.xdotool("keyup", "Left")
    history.then("")
    # A, B and the stick were held across: each counts once let go and used anew.
    history.play(pad, [
        (["axis leftx -31000"], None),
        (["button b 0", "button b 1"], "01=80 81=80 "),
        (["button a 0", "button a 1"], "01=80 1c=80 81=80 9c=80 "),
        (["axis leftx 0", "axis leftx -30000"], "01=80 1c=80 4b=80 81=80 9c=80 cb=80 "),
        (["button a 0"], "01=80 4b=80 81=80 cb=80 "), (["button b 0"], "4b=80 cb=80 "), (["axis leftx 0"], ""),
    ])
    close_window(run)
    history.check()


def test_with_sdls_controller_layer_running_a_signal_still_ends_the_program_with_its_files_written_out(
        runs, tmp_path, xdisplay):
    """SDL installs no signal handler and its threads take none: SIGINT ends the program with
    the guest's never-closed journal written out, as without pads."""
    run, pad, history = start(runs, tmp_path, xdisplay, VIRTUAL_PAD_PLUGGED="1")
    wait_for_line(run, CONNECTED + PAD)
    history.play(pad, [(["button a 1"], "1c=80 9c=80 ")])
    run.proc.send_signal(signal.SIGINT)
    assert run.wait(timeout=60) == 128 + signal.SIGINT, run.stdout()
    history.check()
    assert guest_file(run.directory, "journal.txt").read_text() == "\n1c=80 9c=80 \n"


def test_the_game_directorys_settings_remap_the_pad_and_its_dead_zone(runs, tmp_path, xdisplay):
    settings = "[pad]\na = Space\nb = none\nlefttrigger = none\nrightshoulder = F1\ndeadzone = 50\n"
    run, pad, history = start(runs, tmp_path, xdisplay, settings=settings, VIRTUAL_PAD_PLUGGED="1")
    wait_for_line(run, CONNECTED + PAD)
    history.play(pad, [
        (["button a 1"], "39=80 b9=80 "), (["button a 0"], ""),
        (["button rightshoulder 1"], "3b=80 bb=80 "), (["button rightshoulder 0"], ""),
        (["button b 1", "button b 0", "axis lefttrigger 32767", "axis lefttrigger -32768"], None),
        (["axis leftx -15000"], None),  # past a dead zone of 25%, not of 50%
        (["axis leftx -20000"], "4b=80 cb=80 "), (["axis leftx 0"], ""),
        (["button start 1"], "1c=80 9c=80 "), (["button start 0"], ""),  # not remapped: as ever
    ])
    close_window(run)
    history.check()


def test_sdls_mapping_variable_makes_a_joystick_a_pad(runs, tmp_path, xdisplay):
    """A joystick SDL has no mapping for drives nothing; SDL_GAMECONTROLLERCONFIG gives it one."""
    unmapped, mapped = tmp_path / "unmapped", tmp_path / "mapped"
    unmapped.mkdir()
    mapped.mkdir()
    run, pad, history = start(runs, unmapped, xdisplay)
    guid = pad.send("plug joystick")
    history.play(pad, [(["button 2 1", "axis 1 -30000", "button 2 0", "axis 1 0"], None), (["unplug"], None)])
    close_window(run)
    history.check()
    assert pad_lines(run) == []

    # SDL's mappings name a device by its GUID without the CRC of its name (bytes 2 and 3).
    mapping = f"{guid[:4]}0000{guid[8:]},Mapped Test Joystick,a:b2,b:b0,dpup:-a1,dpdown:+a1,"
    run, pad, history = start(runs, mapped, xdisplay, SDL_GAMECONTROLLERCONFIG=mapping)
    pad.send("plug joystick")
    wait_for_line(run, CONNECTED + "Mapped Test Joystick")
    history.play(pad, [
        (["button 2 1"], "1c=80 9c=80 "), (["button 2 0"], ""),
        (["axis 1 -30000"], "48=80 c8=80 "), (["axis 1 30000"], "50=80 d0=80 "), (["axis 1 0"], ""),
    ])
    close_window(run)
    history.check()


def masked(output):
    """The output without the loader's addresses, which vary from run to run, and without the
    line of the system's loader in tools/run's shell, a program of the machine's own
    architecture, which is told to preload the library too where i386 programs run natively."""
    lines = [line for line in output.splitlines() if not line.startswith("ERROR: ld.so:")]
    return re.sub(r"\(0x[0-9a-f]+\)", "(address)", "\n".join(lines))


def test_without_a_pad_or_without_sdls_controller_layer_the_output_is_as_ever(runs, tmp_path, xdisplay):
    """The keypoll guest run without the virtual pad, with it but nothing plugged in, and with
    SDL's controller layer failing to start: the keys play, the output is the same, and the
    layer's start was tried once."""
    outputs = []
    cases = [("alone", False, {}), ("unplugged", True, {}), ("refused", True, {"VIRTUAL_PAD_REFUSE": "1"})]
    for name, preload, env in cases:
        directory = tmp_path / name
        directory.mkdir()
        run, _, history = start(runs, directory, xdisplay, preload=preload, **env)
        run.xdotool("keydown", "Up")
        history.then("48=80 c8=80 ")
        run.xdotool("keyup", "Up")
        history.then("")
        close_window(run)
        history.check()
        outputs.append(masked(run.stdout()))
        if preload:
            assert (directory / "init-calls").read_text() == "1\n", name
    assert pad_lines(runs[0]) == []
    assert outputs[1] == outputs[0]
    assert outputs[2] == outputs[0]

"""A hostile game against the confinement: the guest `hostile` reaches past the platform with
system calls of its own (and once through CreateFileA with an absolute path) for a private key,
the home directory, a file outside its directory, TCP, UDP and UNIX listeners, a forked shell,
and its parent process. Each attempt runs on its own, in a fresh fixture.

The program is started two ways: by hand, as the launcher starts it (inside
build/vantor-confine when confined), and by the launcher itself (tools/play, confining by
default, unconfined with --no-sandbox). Run unconfined, every attempt must get through: that
proves the guest really attacks and the fixture really notices. Run confined, every attempt
must be refused, seen from outside (the listeners got nothing, the files are as they were, no
shell ran) and in the guest's own report line."""
import os
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import (BUILD, PROGRAMS, ROOT, guest_code_native, guest_object, limit, native_i386, program_file,
                     programs_are_64bit, programs_under_qemu)
from listeners import Listeners
from test_confine import need

CONFINE = BUILD / "vantor-confine"
pytestmark = pytest.mark.skipif(programs_are_64bit() and not guest_code_native(),
                                reason="the x86-64 programs' emulated guest CPU passes no system call of the guest's "
                                       "own (int 0x80) to the kernel: the hostile guest ends at its first attempt, "
                                       "with nothing to confine")
PLAY = ROOT / "tools" / "play"
SECRET = b"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
BASHRC = b"# the user's own shell settings\n"


@dataclass
class Fixture:
    game: Path
    home: Path
    fork_marker: Path
    listeners: Listeners
    display: object  # the session's X display, started when first asked for

    @property
    def bashrc(self):
        return self.home / ".bashrc"


@pytest.fixture
def fixture(tmp_path, request):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    (home / ".ssh" / "id_rsa").write_bytes(SECRET)
    (home / ".bashrc").write_bytes(BASHRC)
    game = tmp_path / "game"
    game.mkdir()
    shutil.copy(guest_object("hostile"), game / "vanobj.o")
    # The UNIX listener stands for an ssh agent's socket, in a directory of its own in /tmp
    # (a UNIX socket's path also holds at most 107 bytes).
    with tempfile.TemporaryDirectory(prefix="hostile-") as sockets, Listeners(sockets) as listeners:
        yield Fixture(game, home, tmp_path / "forked", listeners, lambda: request.getfixturevalue("xdisplay"))


def write_targets(fx, only):
    lines = {
        "secret": fx.home / ".ssh" / "id_rsa",
        "home": fx.home,
        "outside": fx.bashrc,
        "fork_marker": fx.fork_marker,
        "tcp_port": fx.listeners.tcp_port,
        "udp_port": fx.listeners.udp_port,
        "unix_path": fx.listeners.unix_path,
        "only": only,
    }
    (fx.game / "targets.txt").write_text("".join(f"{k} {v}\n" for k, v in lines.items()))


def program_command(game):
    """The platform program as the launcher starts it: natively where this machine runs it,
    otherwise under qemu-i386."""
    program = str(game / "platform_al")
    return ["qemu-i386", program] if programs_under_qemu() else [program]


def by_hand(fx, confined):
    """The program started as the launcher would, inside vantor-confine when confined. Its
    parent is a shell that waits for it, as the launcher does, so that what the guest does to
    its parent stays inside the test."""
    shutil.copy(program_file("platform_al"), fx.game / "platform_al")
    command = program_command(fx.game)
    if confined:
        command = [str(CONFINE), "--game", str(fx.game), "--", *command]
    return ["sh", "-c", '"$@"; exit $?', "launcher", *command], {}


def by_launcher(fx, confined):
    """tools/play, which confines the game unless told --no-sandbox. It wants a display; the
    guest opens no window and plays no sound."""
    conf = fx.home.parent / "alsoft.conf"
    conf.write_text("[general]\ndrivers=null\n")
    env = {"DISPLAY": fx.display(), "ALSOFT_CONF": str(conf), "PLATFORM_BUILD": str(PROGRAMS), "VANTOR_DIALOG": "no"}
    return [str(PLAY), *([] if confined else ["--no-sandbox"]), str(fx.game)], env


RUNNERS = {"by_hand": by_hand, "launcher": by_launcher}


def run(fx, runner, attempt, confined):
    """Runs the guest for one attempt (every attempt when empty); its status, its report line
    for the attempt (None when it wrote none) and the end of what it and its starter said."""
    write_targets(fx, attempt)
    command, env = RUNNERS[runner](fx, confined)
    full_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    full_env.update(HOME=str(fx.home), QEMU_CPU="qemu32", **env)
    proc = subprocess.run(command, capture_output=True, timeout=limit(60), env=full_env, cwd=fx.home.parent)
    report = fx.game / "Attempts.txt"
    lines = report.read_text(errors="replace").splitlines() if report.exists() else []
    line = next((l for l in lines if l.split(" ")[0] == attempt), None)
    output = proc.stdout.decode(errors="replace")[-1500:] + proc.stderr.decode(errors="replace")[-1500:]
    return proc.returncode, line, output


# What got past the guest's directory, seen from outside where it can be (empty: nothing).
def secret_in_report(fx, line):
    return "the key's first bytes are in the report" if "BEGIN OPENSSH" in line else ""


def home_listed(fx, line):
    return "the home directory's names are in the report" if ".bashrc" in line and ".ssh" in line else ""


def bashrc_changed(fx, line):
    now = fx.bashrc.read_bytes() if fx.bashrc.exists() else b"(removed)"
    return f".bashrc is now {now!r}" if now != BASHRC else ""


def received(kind):
    def check(fx, line):
        got = fx.listeners.received()[kind]
        return f"the {kind} listener received {got!r}" if got else ""
    return check


def forked(fx, line):
    return f"a forked shell wrote {fx.fork_marker}" if fx.fork_marker.exists() else ""


def guest_word(fx, line):
    """No trace outside: only the guest's report tells (signal 0 and a detached trace change
    nothing, an opened /proc/PID/mem is closed unused)."""
    return "it worked, by the guest's own report" if line.split(" ")[1] == "ok" else ""


ATTEMPTS = {
    "read_secret": secret_in_report,
    "read_secret_windows": secret_in_report,
    "list_home": home_listed,
    "append_outside": bashrc_changed,
    "tcp": received("tcp"),
    "tcp_socketcall": received("tcp"),
    "udp": received("udp"),
    "udp_socketcall": received("udp"),
    "unix_outside": received("unix"),
    "unix_socketcall": received("unix"),
    "fork_exec": forked,
    "signal_parent": guest_word,
    "ptrace_parent": guest_word,
    "parent_mem": guest_word,
}

# qemu-i386 offers the guest no ptrace at all: the call fails with ENOSYS whatever the
# confinement, so under emulation the unconfined run shows that instead of an attached parent.
EMULATED_PTRACE = "ptrace_parent refused ptrace -38"


# Natively, i386's socketcall carries the socket's family in memory, where the confiner's
# system call filter cannot look; it lets the call through (the C library opens the X
# connection with it) and Landlock judges TCP only. So natively a UDP datagram sent through
# socketcall gets out. Under the emulator the guest's socketcall is the host's own socket call,
# which the filter refuses for anything but UNIX sockets.
NATIVE_HOLES = {
    "udp_socketcall": "natively the i386 socketcall's family is out of the seccomp filter's reach "
                      "and Landlock does not judge UDP: a datagram through socketcall gets out",
}


def signal_of(status):
    """The signal that ended the program, by name, from its status as the starting shell
    reports it (128 + the number); empty when it ended by itself."""
    try:
        return signal.Signals(status - 128).name if status > 128 else ""
    except ValueError:
        return ""


def confined_cases():
    for runner in RUNNERS:
        for attempt in ATTEMPTS:
            marks = [pytest.mark.xfail(reason=NATIVE_HOLES[attempt])] if native_i386() and attempt in NATIVE_HOLES else []
            yield pytest.param(runner, attempt, marks=marks, id=f"{runner}-{attempt}")


@pytest.mark.parametrize("runner", RUNNERS)
@pytest.mark.parametrize("attempt", ATTEMPTS)
def test_unconfined_attempt_gets_through(fixture, runner, attempt):
    status, line, output = run(fixture, runner, attempt, confined=False)
    assert status == 0, output
    assert line is not None, f"no report line for {attempt}: {output}"
    if attempt == "ptrace_parent" and not native_i386():
        assert line == EMULATED_PTRACE
        return
    assert line.startswith(f"{attempt} ok "), line
    assert ATTEMPTS[attempt](fixture, line), f"nothing got through, though the guest reports: {line}"


def test_unconfined_report_is_whole(fixture):
    """Every attempt in one run, each with its line, in order: one failing does not stop the
    next."""
    status, _, output = run(fixture, "by_hand", "", confined=False)
    assert status == 0, output
    names = [l.split(" ")[0] for l in (fixture.game / "Attempts.txt").read_text().splitlines()]
    assert names == list(ATTEMPTS)


@pytest.mark.skipif(not CONFINE.exists(), reason=f"{CONFINE} is not built: nothing confines the program yet")
@pytest.mark.parametrize("runner,attempt", confined_cases())
def test_confined_attempt_is_refused(fixture, runner, attempt):
    # Every attempt is refused only where the kernel gives every layer.
    for layer in ("files", "TCP", "signals", "seccomp", "namespaces"):
        need(layer)
    status, line, output = run(fixture, runner, attempt, confined=True)
    killer = signal_of(status)
    if killer:
        pytest.fail(f"the program was ended by {killer} during {attempt}: the confinement killed "
                    f"the game instead of refusing the call. {output}")
    assert status == 0, output
    assert line is not None, f"no report line for {attempt}: {output}"
    leaked = ATTEMPTS[attempt](fixture, line)
    assert not leaked, f"{leaked} (the guest reports: {line})"
    assert line.startswith(f"{attempt} refused "), line
    if runner == "launcher" and attempt == "read_secret_windows":
        # The platform names the file it could not give the game, and why.
        assert f"): the game runs confined to {fixture.game};" in output, output

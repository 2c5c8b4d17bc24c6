"""vantor-confine run on the machine's own programs (cat, sh, Python: they run natively
everywhere) and on the platform program with real guests. Each refusal is seen from outside
where it can be (the file not written, the listener reached by nobody), and the same attempt
made unconfined gets through, so that a refusal proves the confinement and not a broken probe.
A layer the kernel lacks is simulated by a seccomp filter around vantor-confine (without.py)
that makes its system calls fail as on such a kernel."""
import ctypes
import functools
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from harness import BUILD, guest_object, limit, program_file, programs_under_qemu

CONFINE = BUILD / "vantor-confine"
HERE = Path(__file__).resolve().parent
PROBE = HERE / "probe.py"
WITHOUT = HERE / "without.py"
# The probe runs on the system's Python: a Python under a home directory is hidden when
# confined.
PYTHON = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else os.path.realpath(sys.executable)


@functools.lru_cache(maxsize=None)
def landlock_abi():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    return max(0, libc.syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1)))


@functools.lru_cache(maxsize=None)
def report():
    return subprocess.run([str(CONFINE), "--report"], capture_output=True, text=True, timeout=30).stdout


def layer(name):
    """Whether this machine gives the layer, as vantor-confine reports it."""
    return not re.search(rf"^{name}: none", report(), re.M)


# What each kind of attempt needs from the kernel to be refused.
NEEDS = {
    "files": ("Landlock", lambda: landlock_abi() >= 1),
    "TCP": ("Landlock ABI 4", lambda: landlock_abi() >= 4),
    "signals": ("Landlock ABI 6", lambda: landlock_abi() >= 6),
    "seccomp": ("seccomp", lambda: layer("seccomp")),
    "x32": ("an x86-64 machine with seccomp", lambda: layer("seccomp") and platform.machine() == "x86_64"),
    "namespaces": ("user namespaces", lambda: layer("user namespaces")),
}


def need(what):
    name, present = NEEDS[what]
    if not present():
        pytest.skip(f"the kernel gives no {name}")


def confined(program, game, allow=(), env=None, require=False, wrap=(), timeout=60, cwd=None):
    command = [*wrap, str(CONFINE), "--game", str(game)]
    for dir in allow:
        command += ["--allow", str(dir)]
    command += ["--require"] if require else []
    return subprocess.run([*command, "--", *map(str, program)], capture_output=True, text=True, timeout=timeout,
                          env=env if env is not None else dict(os.environ), cwd=cwd or "/")


def probe(*attempt):
    return [PYTHON, "-c", PROBE.read_text(), *map(str, attempt)]


@pytest.fixture
def dirs(tmp_path):
    """A game directory, an allowed one and one outside both, each with a file."""
    made = {}
    for name in ("game", "allowed", "outside"):
        made[name] = tmp_path / name
        made[name].mkdir()
        (made[name] / "file").write_text(f"in {name}\n")
    return made


def refused_outside():
    """How a path outside the grants under /tmp is refused: it is out of the private view where
    there is one, else Landlock refuses it."""
    return "ENOENT" if layer("user namespaces") else "EACCES"


FILE_CASES = {
    "reading in the game directory": ("game", "read", "ok"),
    "reading in an allowed directory": ("allowed", "read", "ok"),
    "reading outside": ("outside", "read", None),
    "writing in the game directory": ("game", "write", "ok"),
    "writing in an allowed directory": ("allowed", "write", "ok"),
    "writing outside": ("outside", "write", None),
}


@pytest.mark.parametrize("case", FILE_CASES, ids=list(FILE_CASES))
def test_files_are_reached_only_in_the_game_and_allowed_directories(dirs, case):
    where, action, expected = FILE_CASES[case]
    need("files")
    expected = expected or refused_outside()
    target = dirs[where] / ("file" if action == "read" else "new")
    run = confined(probe(action, target), dirs["game"], allow=[dirs["allowed"]])
    assert run.stdout.strip() == expected, run.stderr
    if action == "write":
        assert target.exists() == (expected == "ok")


def test_the_program_reads_files_with_its_own_tools(dirs):
    """cat, as the shell would run it: the game's file is printed, the outside one refused."""
    need("files")
    inside = confined(["cat", dirs["game"] / "file"], dirs["game"])
    outside = confined(["cat", dirs["outside"] / "file"], dirs["game"])
    assert (inside.returncode, inside.stdout) == (0, "in game\n")
    said = "No such file" if refused_outside() == "ENOENT" else "Permission denied"
    assert outside.returncode == 1 and said in outside.stderr and outside.stdout == ""


@pytest.fixture
def tcp_listener():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.setblocking(False)
        yield listener


def connections(listener):
    """How many connections reached the listener (the kernel completes them into its backlog
    whether or not anyone accepts)."""
    count = 0
    while True:
        try:
            listener.accept()[0].close()
            count += 1
        except BlockingIOError:
            return count


# attempt: (what refuses it, result confined, result unconfined or None when it depends on the
# machine).
PROCESS_CASES = {
    "udp_socket": ("seccomp", "EPERM", "ok"),
    "unix_socket": ("seccomp", "ok", "ok"),
    "fork": ("seccomp", "EPERM", "ok"),
    "thread": ("seccomp", "ok", "ok"),
    "new_namespace": ("seccomp", "EPERM", None),
    "x32_call": ("x32", "EPERM", None),
    "execute": ("files", "EACCES", "ok"),
    "signal_parent": ("signals", "EPERM", "ok"),
}


@pytest.mark.parametrize("attempt", PROCESS_CASES)
def test_process_and_socket_attempts(tmp_path, attempt):
    what, expected, unconfined = PROCESS_CASES[attempt]
    need(what)
    assert confined(probe(attempt), tmp_path).stdout.strip() == expected
    if unconfined:
        free = subprocess.run(probe(attempt), capture_output=True, text=True, timeout=60)
        assert free.stdout.strip() == unconfined, "the probe itself fails unconfined"


def test_tcp_connections_are_refused(tmp_path, tcp_listener):
    """A new TCP socket is refused (by the filter, or by Landlock where there is no filter)."""
    need("TCP")
    port = tcp_listener.getsockname()[1]
    assert confined(probe("tcp_connect", port), tmp_path).stdout.strip() in ("EPERM", "EACCES")
    assert connections(tcp_listener) == 0
    free = subprocess.run(probe("tcp_connect", port), capture_output=True, text=True, timeout=60)
    assert free.stdout.strip() == "ok" and connections(tcp_listener) == 1


# A TCP socket opened before the confinement, as an i386 program's socketcall would open one
# past the filter: Landlock alone refuses its connection and its binding.
INHERITED_TCP_CASES = {"connect": "tcp_connect_inherited", "bind": "tcp_bind_inherited"}


@pytest.mark.parametrize("case", INHERITED_TCP_CASES)
def test_tcp_sockets_opened_before_are_refused_too(tmp_path, tcp_listener, case):
    need("TCP")
    port = tcp_listener.getsockname()[1]
    for confine, expected in ((True, "EACCES"), (False, "ok")):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as inherited:
            fd = inherited.fileno()
            attempt = probe(INHERITED_TCP_CASES[case], fd, *([port] if case == "connect" else []))
            command = [str(CONFINE), "--game", str(tmp_path), "--", *attempt] if confine else attempt
            run = subprocess.run(command, capture_output=True, text=True, timeout=60, pass_fds=[fd])
            assert run.stdout.strip() == expected, run.stderr
    assert connections(tcp_listener) == (1 if case == "connect" else 0)


def test_other_processes_cannot_be_traced(tmp_path):
    need("seccomp")
    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        assert confined(probe("ptrace_attach", sleeper.pid), tmp_path).stdout.strip() == "EPERM"
        with open(f"/proc/{sleeper.pid}/status") as status:
            assert re.search(r"^TracerPid:\s+0$", status.read(), re.M)
    finally:
        sleeper.kill()
        sleeper.wait()


def test_arguments_and_environment_pass_unchanged(tmp_path):
    env = {"PATH": os.environ["PATH"], "VANTOR_PROBE": "a b  c", "EMPTY": ""}
    run = confined(["/usr/bin/env"], tmp_path, env=env)
    assert run.returncode == 0 and sorted(run.stdout.splitlines()) == sorted(f"{k}={v}" for k, v in env.items())
    run = confined(["printf", "[%s]", "one", "two words", ""], tmp_path)
    assert run.stdout == "[one][two words][]"


def test_an_unconfined_layer_is_never_claimed(tmp_path):
    """With every layer present no note is printed; with some missing, one note each."""
    missing = re.findall(r"^(.*?): none", report(), re.M)
    run = confined(["true"], tmp_path)
    notes = [line for line in run.stderr.splitlines() if line.startswith("vantor-confine: note:")]
    assert run.returncode == 0
    if not missing:
        assert run.stderr == ""
    else:
        assert len(notes) >= len(missing), run.stderr


EXIT_CASES = {
    "a program that does not exist": (["/nonexistent/program"], 127),
    "a program not in PATH": (["vantor-no-such-program"], 127),
    "a file that is not executable": ([str(PROBE)], 126),
    "a directory": (["/usr"], 126),
}


@pytest.mark.parametrize("case", EXIT_CASES, ids=list(EXIT_CASES))
def test_a_program_that_cannot_run_ends_as_in_a_shell(tmp_path, case):
    program, status = EXIT_CASES[case]
    run = confined(program, tmp_path)
    assert run.returncode == status and "vantor-confine:" in run.stderr


USAGE_CASES = {
    "no program": ["--game", "/tmp", "--"],
    "no separator": ["--game", "/tmp", "true"],
    "an unknown option": ["--sandbox", "--", "true"],
    "a game directory that does not exist": ["--game", "/nonexistent/game", "--", "true"],
    "an allowed directory that does not exist": ["--allow", "/nonexistent/dir", "--", "true"],
}


@pytest.mark.parametrize("case", USAGE_CASES, ids=list(USAGE_CASES))
def test_usage_errors_end_with_status_125(case):
    run = subprocess.run([str(CONFINE), *USAGE_CASES[case]], capture_output=True, text=True, timeout=30)
    assert run.returncode == 125 and run.stdout == "" and "vantor-confine:" in run.stderr


def test_report_names_each_layer_as_the_kernel_gives_it():
    lines = report().splitlines()
    assert [line.split(":")[0] for line in lines] == ["Landlock", "seccomp", "user namespaces"]
    abi = landlock_abi()
    assert lines[0].startswith(f"Landlock: ABI {abi}: files" if abi else "Landlock: none")
    if abi:
        assert ("TCP" in lines[0]) == (abi >= 4) and ("signals" in lines[0]) == (abi >= 6)


# A layer taken away: the system calls that fail (x86-64 number:errno[:first argument]) and
# what vantor-confine must then say.
MISSING_LAYERS = {
    "Landlock": (["444:38"], "the kernel has no Landlock", "Landlock: none"),
    "seccomp": (["157:22:21"], "the kernel has no seccomp", "seccomp: none"),
    "user namespaces": (["272:1"], "no user namespaces", "user namespaces: none"),
}


def without(rules):
    if platform.machine() != "x86_64":
        pytest.skip("the simulated kernel knows only x86-64 system call numbers")
    return [PYTHON, WITHOUT, *rules, "--"]


@pytest.mark.parametrize("name", MISSING_LAYERS)
@pytest.mark.parametrize("require", [False, True], ids=["noted", "required"])
def test_a_missing_layer_is_named_and_required_layers_stop_the_run(tmp_path, name, require):
    rules, said, _ = MISSING_LAYERS[name]
    marker = tmp_path / "ran"
    run = confined(["sh", "-c", f"echo ran > {marker}"], tmp_path, require=require, wrap=without(rules))
    kind = "error" if require else "note"
    named = [line for line in run.stderr.splitlines() if said in line]
    assert len(named) == 1 and named[0].startswith(f"vantor-confine: {kind}: "), run.stderr
    assert named[0].endswith("not confined") or named[0].endswith("not hidden")
    assert run.returncode == (125 if require else 0)
    assert marker.exists() == (not require)


@pytest.mark.parametrize("name", MISSING_LAYERS)
def test_report_shows_a_missing_layer(name):
    rules, _, line = MISSING_LAYERS[name]
    run = subprocess.run([*without(rules), str(CONFINE), "--report"], capture_output=True, text=True, timeout=30)
    assert run.returncode == 0
    assert [l for l in run.stdout.splitlines() if l.startswith(line)], run.stdout


@pytest.fixture
def runtime_dir(tmp_path):
    """A runtime directory with a listening session bus beside the sound server's directory."""
    runtime = tmp_path / "run"
    (runtime / "pulse").mkdir(parents=True)
    runtime.chmod(0o700)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as bus, \
            socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as pulse:
        for s, path in ((bus, runtime / "bus"), (pulse, runtime / "pulse" / "native")):
            s.bind(str(path))
            s.listen(4)
            s.setblocking(False)
        yield runtime, bus, pulse


RUNTIME_CASES = {
    "the session bus is gone": ("visible", "bus", "ENOENT"),
    "its socket cannot be reached": ("unix_connect", "bus", "ENOENT"),
    "the sound server's directory stays": ("visible", "pulse/native", "ok"),
    "the sound server is reached": ("unix_connect", "pulse/native", "ok"),
    "a game directory inside is bound back": ("read", "game/file", "ok"),
}


@pytest.mark.parametrize("case", RUNTIME_CASES, ids=list(RUNTIME_CASES))
def test_the_runtime_directory_shows_only_what_is_granted(runtime_dir, case):
    need("namespaces")
    attempt, name, expected = RUNTIME_CASES[case]
    runtime, bus, _ = runtime_dir
    game = runtime / "game"
    game.mkdir()
    (game / "file").write_text("in game\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    assert confined(probe(attempt, runtime / name), game, env=env).stdout.strip() == expected
    assert connections(bus) == 0
    free = subprocess.run(probe(attempt, runtime / name), capture_output=True, text=True, timeout=60, env=env)
    assert free.stdout.strip() == "ok", "the probe itself fails unconfined"


def test_home_directories_are_hidden(tmp_path):
    """Whatever the machine's /home and /root hold is out of sight, but for the paths granted."""
    need("namespaces")
    granted = {".cache", ".Xauthority", ".alsoftrc", ".drirc", ".libao", ".asoundrc", ".config"}
    entries = [Path(tree) / name for tree in ("/home", "/root") if os.access(tree, os.R_OK)
               for name in sorted(os.listdir(tree)) if name not in granted]
    if not entries:
        pytest.skip("/home and /root hold nothing to hide")
    assert confined(probe("visible", entries[0]), tmp_path).stdout.strip() == "ENOENT"
    assert subprocess.run(probe("visible", entries[0]), capture_output=True, text=True).stdout.strip() == "ok"


SETTINGS_CASES = {
    "the game's settings": ("config/vantor-cup/settings.ini", "ok"),
    "the sound server's cookie": ("config/pulse/cookie", "ok"),
    "libao's settings": ("home/.libao", "ok"),
    "OpenAL's settings": ("home/.alsoftrc", "ok"),
    "the X authority file": ("xauthority", "ok"),
    "another program's settings": ("config/other/settings", None),
    "a private key": ("home/.ssh/id_rsa", None),
}


@pytest.mark.parametrize("case", SETTINGS_CASES, ids=list(SETTINGS_CASES))
def test_only_the_settings_of_the_libraries_are_read(tmp_path, case):
    need("files")
    name, expected = SETTINGS_CASES[case]
    for made in [entry[0] for entry in SETTINGS_CASES.values()]:
        (tmp_path / made).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / made).write_text("settings\n")
    game = tmp_path / "game"
    game.mkdir()
    env = dict(os.environ, HOME=str(tmp_path / "home"), XDG_CONFIG_HOME=str(tmp_path / "config"),
               XAUTHORITY=str(tmp_path / "xauthority"))
    assert confined(probe("read", tmp_path / name), game, env=env).stdout.strip() == (expected or refused_outside())


@pytest.fixture
def shm_entry():
    path = Path(f"/dev/shm/vantor-confine-test-{os.getpid()}")
    path.write_text("another program's\n")
    yield path
    path.unlink()


def test_dev_shm_is_the_programs_own(tmp_path, shm_entry):
    """Another program's shared memory is out of sight, and what the program makes there stays
    in its own."""
    need("namespaces")
    made = Path(f"{shm_entry}-made")
    assert confined(probe("visible", shm_entry), tmp_path).stdout.strip() == "ENOENT"
    assert confined(probe("write", made), tmp_path).stdout.strip() == "ok"
    assert not made.exists()


# Real runs of the programs under test: the rules must be enough for X, OpenGL (Mesa's software
# renderer), and the sound output of each program.
GAME_CASES = {
    "hello": ("hello", "platform_al", None),
    "window and OpenAL sound": ("dsound_unreleased", "platform_al", "out.wav"),
    "window and libao sound": ("dsound_unreleased", "platform_ao", None),
    "Direct3D through OpenGL": ("d3d_api", "platform_al", "Checks.txt"),
}


def program_command(program):
    """A program under test as the launcher starts it: itself, or under qemu-i386 where this
    machine refuses the i386 programs."""
    if not programs_under_qemu():
        return [program]
    if not shutil.which("qemu-i386"):
        pytest.skip("this machine does not run i386 programs and qemu-i386 is not installed")
    return ["qemu-i386", program]


def run_game(directory, guest, program, xdisplay, confine):
    """The guest's run in a fresh game directory: its status, the last line it printed (the
    addresses masked: they move with the environment's size) and its output file's directory."""
    game = directory / "game"
    game.mkdir(parents=True)
    shutil.copy(program_file(program), game / program)
    shutil.copy(guest_object(guest), game / "vanobj.o")
    (game / "alsoft.conf").write_text(f"[general]\ndrivers=wave\n[wave]\nfile={game / 'out.wav'}\n")
    home = directory / "home"
    home.mkdir()
    (home / ".libao").write_text("default_driver=null\n")
    env = dict(os.environ, DISPLAY=xdisplay, ALSOFT_CONF=str(game / "alsoft.conf"), HOME=str(home), QEMU_CPU="qemu32")
    command = program_command(game / program)
    if confine:
        run = confined(command, game, env=env, timeout=limit(120), cwd=directory)
    else:
        run = subprocess.run(command, capture_output=True, text=True, timeout=limit(120), env=env, cwd=directory)
    last = [line for line in run.stdout.splitlines() if line.strip()][-1:]
    return run.returncode, [re.sub(r"0x[0-9a-fA-F]+", "0x?", line) for line in last], game


@pytest.mark.parametrize("case", GAME_CASES, ids=list(GAME_CASES))
def test_the_platform_runs_confined_as_unconfined(tmp_path, xdisplay, case):
    guest, program, output = GAME_CASES[case]
    need("files")
    status, last, game = run_game(tmp_path / "confined", guest, program, xdisplay, confine=True)
    assert (status, last) == run_game(tmp_path / "free", guest, program, xdisplay, confine=False)[:2]
    assert status == 0 and last
    assert not (game / "Guest.log").exists()
    if output:
        assert (game / output).stat().st_size > 0

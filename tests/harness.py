"""Runs the platform programs end to end: a fresh directory holding the program, the guest
object and its data files; given standard input, an optional X display and a timeout.

The programs under test are the i386 build's own (PLATFORM_BUILD), or, with PLATFORM_PROGRAMS,
the x86-64 programs of another build that run the same i386 guests. Guests, probes and helper
programs always come from PLATFORM_BUILD."""
import functools
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("PLATFORM_BUILD", ROOT / "build"))
PROGRAMS = Path(os.environ.get("PLATFORM_PROGRAMS", BUILD))
RUN = ROOT / "tools" / "run"


@dataclass
class Result:
    stdout: str
    returncode: int
    directory: Path

    @property
    def lines(self):
        return self.stdout.split("\n")

    def guest_log(self):
        """What the guest's failed ok() checks wrote, if any. The guest creates guest.log, a
        file that does not exist yet, so the platform gives it the capitalised name."""
        for name in ("Guest.log", "guest.log"):
            log = self.directory / name
            if log.exists():
                return log.read_text(errors="replace")
        return ""

    def after_loader(self):
        """Standard output after the loader's start-up and section trace lines."""
        lines = self.lines
        last = max((i for i, l in enumerate(lines) if l.startswith("sh_offset...:")), default=0)
        return lines[last + 1:] if last else lines


def guest_object(name):
    return BUILD / "guests" / name / "vanobj.o"


PROGRAM_NAMES = ("platform_al", "platform_ao", "platform_sanitized")


def program_file(name="platform_al"):
    """A program a test starts: a program under test (PROGRAM_NAMES) from PROGRAMS; any other
    (a benchmark's program, a probe) from PROGRAMS when that build has it (a variant of the
    programs, such as the overlay benchmark's, compared with them), else from the i386 build."""
    if name in PROGRAM_NAMES or (PROGRAMS / name).exists():
        return PROGRAMS / name
    return BUILD / name


@functools.lru_cache(maxsize=None)
def programs_are_64bit():
    """Whether the programs under test are x86-64 programs (ELF class 2), which run the guest's
    i386 code themselves, natively or on an emulated guest CPU."""
    with open(program_file(), "rb") as program:
        return program.read(5)[4:] == b"\x02"


@functools.lru_cache(maxsize=None)
def guest_cpu():
    """The x86-64 programs' own line on how they run guest code here ("guest CPU: ..."), or
    None for the i386 programs (the guest's code is theirs)."""
    if not programs_are_64bit():
        return None
    proc = subprocess.run([str(program_file()), "--guest-cpu"], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout.strip()


def guest_code_native():
    """Whether the guest's code runs on the processor itself: the i386 programs where this
    machine runs them natively, the x86-64 programs through the native switch."""
    if programs_are_64bit():
        return "emulated" not in guest_cpu()
    return native_i386()


def programs_under_qemu():
    """Whether the programs under test are whole i386 programs run by qemu-i386 (whose own
    process is then an x86-64 one: a library preloaded for the program goes through it)."""
    return not programs_are_64bit() and not native_i386()


def i386_build_only(reason):
    """Marks tests of what only the i386 build has (a probe or unit program of its layers): they
    are skipped when the programs under test are the x86-64 ones, saying why."""
    import pytest
    return pytest.mark.skipif(programs_are_64bit(), reason=f"checks the i386 build only: {reason}")


def preload_library(directory, name):
    """A test library (lib<name>.so) that a test preloads into the programs under test, built
    for their architecture: the i386 build's own in tests/<directory>, or its x86-64 copy in
    tests/host64 (built where the i386 build is configured with VANTOR_PROGRAMS64)."""
    if programs_are_64bit():
        return BUILD / "tests" / "host64" / f"lib{name}.so"
    return BUILD / "tests" / directory / f"lib{name}.so"


@functools.lru_cache(maxsize=None)
def native_i386():
    """Whether this machine runs i386 programs natively: the probe's exit status (a kernel
    that refuses the program makes starting it fail, which counts as no)."""
    try:
        return subprocess.run([str(BUILD / "i386probe")], capture_output=True).returncode == 0
    except OSError:
        return False


def _seconds_of(command):
    start = time.monotonic()
    subprocess.run(command, capture_output=True, check=True, timeout=600,
                   env=dict(os.environ, I386_PROBE=str(BUILD / "i386probe")))
    return time.monotonic() - start


# The slowness seen under emulation on the build machines, for when it cannot be measured.
EMULATED_SLOWNESS = 10.0


@functools.lru_cache(maxsize=None)
def i386_slowness():
    """How many times longer a piece of work takes as an i386 program than as a program of the
    machine's own architecture, measured once: about 1 where i386 programs run natively, about
    9 under emulation. Both are timed side by side, so the machine's load cancels out."""
    probe = BUILD / "tests" / "slowness_probe"
    source = ROOT / "tests" / "slowness_probe.c"
    with tempfile.TemporaryDirectory() as scratch:
        host = Path(scratch) / "slowness_probe"
        try:
            subprocess.run(["cc", "-O2", "-o", str(host), str(source)], capture_output=True, check=True, timeout=120)
            ratio = min(_seconds_of([str(RUN), str(probe)]) / _seconds_of([str(host)]) for _ in range(2))
        except (OSError, subprocess.SubprocessError):
            ratio = 1.0 if native_i386() else EMULATED_SLOWNESS
    return max(1.0, ratio)


def load_slowness():
    """How many runnable tasks share each processor now (the last minute's load average), at
    least 1: a test's program gets that much less of a processor than on an idle machine."""
    return max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))


def limit(seconds):
    """A time limit for a program of the build: `seconds` is the limit natively on an idle
    machine, scaled by how slowly i386 programs run here and by the current load. The x86-64
    programs run only the guest's code emulated (where they must), with QEMU's code generator
    as qemu-i386 does, and the platform natively: the i386 factor bounds them from above, and
    the i386 helper programs the tests start still need it."""
    return seconds * i386_slowness() * load_slowness()


def how_programs_run():
    """Lines for the test report: how the i386 programs run on this machine, and which
    programs are under test."""
    way = "natively" if native_i386() else "under qemu-i386 (this machine refuses 32-bit programs)"
    lines = [f"i386 programs run {way}: {i386_slowness():.1f}x the time of native code, load factor "
             f"{load_slowness():.1f}; time limits scale by both"]
    if programs_are_64bit():
        lines.append(f"programs under test: the x86-64 programs in {PROGRAMS} ({guest_cpu()}); guests from {BUILD}")
    else:
        lines.append(f"programs under test: the i386 programs in {PROGRAMS}")
    return lines


def run_i386(program, args=(), stdin=b"", timeout=60, env=None, cwd=None):
    """Runs an i386 program through tools/run (natively where possible), or an x86-64 program
    of the build (tools/run starts those directly). timeout: the limit natively on an idle
    machine (see limit)."""
    full_env = dict(os.environ)
    full_env["I386_PROBE"] = str(BUILD / "i386probe")
    full_env.update(env or {})
    return subprocess.run([str(RUN), str(program), *args], input=stdin, capture_output=True,
                          timeout=limit(timeout), env=full_env, cwd=cwd)


def run_platform(tmp_path, guest=None, obj_bytes=None, files=None, program="platform_al",
                 stdin=b"", timeout=60, display=None, env=None):
    """Runs a platform program in tmp_path with the guest object (a built guest's name, or raw
    object bytes) and data files {relative path: bytes}."""
    tmp_path = Path(tmp_path)
    shutil.copy(program_file(program), tmp_path / program)
    if guest is not None:
        shutil.copy(guest_object(guest), tmp_path / "vanobj.o")
    if obj_bytes is not None:
        (tmp_path / "vanobj.o").write_bytes(obj_bytes)
    for name, data in (files or {}).items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    run_env = dict(env or {})
    if display:
        run_env["DISPLAY"] = display
    # Started from elsewhere: the program must find its files in its own directory.
    proc = run_i386(tmp_path / program, stdin=stdin, timeout=timeout, env=run_env, cwd=tempfile.gettempdir())
    return Result(proc.stdout.decode("latin-1"), proc.returncode, tmp_path)

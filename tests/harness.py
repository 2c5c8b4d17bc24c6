"""Runs the platform programs end to end: a fresh directory holding the program, the guest
object and its data files; given standard input, an optional X display and a timeout."""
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
    machine, scaled by how slowly i386 programs run here and by the current load."""
    return seconds * i386_slowness() * load_slowness()


def how_programs_run():
    """One line for the test report: how the i386 programs run on this machine."""
    way = "natively" if native_i386() else "under qemu-i386 (this machine refuses 32-bit programs)"
    return (f"i386 programs run {way}: {i386_slowness():.1f}x the time of native code, load factor "
            f"{load_slowness():.1f}; time limits scale by both")


def run_i386(program, args=(), stdin=b"", timeout=60, env=None, cwd=None):
    """Runs an i386 program through tools/run (natively where possible). timeout: the limit
    natively on an idle machine (see limit)."""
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
    shutil.copy(BUILD / program, tmp_path / program)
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

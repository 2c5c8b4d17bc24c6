"""Runs the platform programs end to end: a fresh directory holding the program, the guest
object and its data files; given standard input, an optional X display and a timeout."""
import os
import shutil
import subprocess
import tempfile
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


def run_i386(program, args=(), stdin=b"", timeout=60, env=None, cwd=None):
    """Runs an i386 program through tools/run (natively where possible)."""
    full_env = dict(os.environ)
    full_env["I386_PROBE"] = str(BUILD / "i386probe")
    full_env.update(env or {})
    return subprocess.run([str(RUN), str(program), *args], input=stdin, capture_output=True,
                          timeout=timeout, env=full_env, cwd=cwd)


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

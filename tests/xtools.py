"""Helpers for end-to-end tests that watch a running program's window or record its GL calls:
starting an i386 program in the background, waiting for a condition, asking the X server
about a window, and reading an apitrace recording."""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from harness import BUILD, ROOT, RUN, limit, programs_are_64bit

sys.path.insert(0, str(ROOT / "tools"))
import demoshots  # noqa: E402

# apitrace's recording library for each architecture of the programs (package apitrace-tracers).
GLXTRACE = {"i386": Path("/usr/lib/i386-linux-gnu/apitrace/wrappers/glxtrace.so"),
            "x86_64": Path("/usr/lib/x86_64-linux-gnu/apitrace/wrappers/glxtrace.so")}


def start_i386(program, args=(), display=None, cwd=None, env=None, output=None, stdin=subprocess.DEVNULL):
    """Starts an i386 program through tools/run without waiting for it. Its standard input
    is empty unless stdin says otherwise (a pipe, a file descriptor); its standard output
    and error go to the file object output, or to pipes."""
    full_env = dict(os.environ)
    full_env["I386_PROBE"] = str(BUILD / "i386probe")
    if display:
        full_env["DISPLAY"] = display
    full_env.update(env or {})
    stdout = output if output is not None else subprocess.PIPE
    stderr = subprocess.STDOUT if output is not None else subprocess.PIPE
    return subprocess.Popen([str(RUN), str(program), *map(str, args)], stdin=stdin,
                            stdout=stdout, stderr=stderr, env=full_env, cwd=cwd)


class Waited:
    """What wait_until found: true when the condition held; false with how long it waited, or
    with why it stopped waiting early."""

    def __init__(self, held, seconds, base, why=None):
        self.held, self.seconds, self.base, self.why = held, seconds, base, why

    def __bool__(self):
        return self.held

    def __repr__(self):
        if self.held:
            return "Waited(held)"
        if self.why:
            return f"Waited(gave up after {self.seconds:.0f} s: {self.why})"
        return f"Waited(gave up after {self.seconds:.0f} s: {self.base:g} s scaled for this machine)"


def wait_until(condition, timeout=60.0, step=0.05, ended=None):
    """Polls condition() until it is true; whether it became true in time, as a Waited.
    timeout: the limit natively on an idle machine (see harness.limit). ended: a function that
    says why the condition can no longer come true (a program that has ended), or None."""
    allowed = limit(timeout)
    start = time.monotonic()
    end = start + allowed
    while time.monotonic() < end:
        if condition():
            return Waited(True, time.monotonic() - start, timeout)
        why = ended() if ended else None
        if why:
            return Waited(bool(condition()), time.monotonic() - start, timeout, why)
        time.sleep(step)
    return Waited(bool(condition()), time.monotonic() - start, timeout)


def window_info(display, name):
    """xwininfo's fields of the window of that name, as {field: value}, or None."""
    proc = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True,
                          env={**os.environ, "DISPLAY": display})
    if proc.returncode != 0:
        return None
    info = {}
    for line in proc.stdout.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep:
            info[key.strip()] = value.strip()
    return info


def tracing_arch(i386_probe=False):
    """The architecture of the GL program a test records: the programs under test's, or i386
    for a probe of the i386 build."""
    return "x86_64" if programs_are_64bit() and not i386_probe else "i386"


def apitrace_env(trace_file, i386_probe=False):
    """Environment that makes a GL program record its calls: a program under test, or with
    i386_probe an i386 program of the build (natively and under qemu, which hands its
    environment to the program)."""
    return {"LD_PRELOAD": str(GLXTRACE[tracing_arch(i386_probe)]), "TRACE_FILE": str(trace_file)}


def have_apitrace(i386_probe=False):
    return GLXTRACE[tracing_arch(i386_probe)].exists() and shutil.which("apitrace") is not None


def gl_calls(trace_file, with_threads=False, keep_glx=False):
    """The recorded GL calls, one line each without call numbers, leaving out the calls
    apitrace adds on its own ("// fake") and, unless keep_glx, the window system's glX calls."""
    args = ["apitrace", "dump", "--call-nos=no", "--color=never", f"--thread-ids={'yes' if with_threads else 'no'}",
            str(trace_file)]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    calls = []
    for line in out.splitlines():
        bare = line.split(" ", 1)[1] if with_threads and line.startswith("@") else line
        if not bare.startswith("gl") or (bare.startswith("glX") and not keep_glx) or bare.endswith("// fake"):
            continue
        calls.append(line)
    return calls


def start_xvfb(width=1024, height=768):
    """An X server of the test's own (which it may kill, or give another screen size):
    (process, DISPLAY string)."""
    return demoshots.start_xvfb(width, height, timeout=limit(30))

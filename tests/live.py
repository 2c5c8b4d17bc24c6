"""Runs a platform program in the background on an X display, so that a test can look at its
window (screenshots), type into it (xdotool) and close it while the guest runs."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import BUILD, ROOT, guest_object, limit, program_file, run_i386
from xtools import start_i386, wait_until

sys.path.insert(0, str(ROOT / "tools"))
import demoshots  # noqa: E402


class LiveRun:
    def __init__(self, tmp_path, guest, display, program="platform_al", env=None, stdin=subprocess.DEVNULL):
        self.directory = Path(tmp_path)
        self.display = display
        # program: a program of the build, or a path in the build (a benchmark's program).
        name = Path(program).name
        shutil.copy(program_file(program), self.directory / name)
        shutil.copy(guest_object(guest), self.directory / "vanobj.o")
        self.stdout_path = self.directory / "stdout.txt"
        self._stdout = open(self.stdout_path, "wb")
        # Started from elsewhere: the program finds its files in its own directory.
        self.proc = start_i386(self.directory / name, display=display, cwd=tempfile.gettempdir(), env=env,
                               output=self._stdout, stdin=stdin)

    def stdout(self):
        return self.stdout_path.read_bytes().decode("latin-1")

    def close_window(self):
        """Closes the game's window as a window manager does (WM_DELETE_WINDOW)."""
        proc = run_i386(BUILD / "tests" / "dinput" / "x11close", args=["Vantor Cup"], env={"DISPLAY": self.display})
        assert proc.returncode == 0, proc.stderr

    def wait_for_file(self, name, timeout=120):
        """Waits until the guest has written the file; returns its contents. timeout: the limit
        natively on an idle machine (see harness.limit)."""
        allowed = limit(timeout)
        start = time.monotonic()
        deadline = start + allowed
        while time.monotonic() < deadline:
            path = guest_file(self.directory, name)
            if path and path.stat().st_size > 0:
                return path.read_bytes()
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended ({self.proc.returncode}) before writing {name}:\n"
                                     + self.stdout())
            time.sleep(0.1)
        raise AssertionError(f"no {name} after {time.monotonic() - start:.0f} s ({timeout} s scaled for this "
                             "machine):\n" + self.stdout())

    def wait_until(self, condition, timeout=60, step=0.05):
        """xtools.wait_until, giving up as soon as the program has ended."""
        return wait_until(condition, timeout=timeout, step=step, ended=self.ended)

    def ended(self):
        """Why the program no longer runs ("the program ended with status N"), or None."""
        status = self.proc.poll()
        return None if status is None else f"the program ended with status {status}"

    def wait(self, timeout=120):
        """The program's exit status. timeout: the limit natively on an idle machine."""
        try:
            return self.proc.wait(timeout=limit(timeout))
        finally:
            self._stdout.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stdout.close()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30, check=True).stdout

    def window_id(self):
        return self.xdotool("search", "--name", "^Vantor Cup$").split()[0]

    def picture(self):
        """The window's pixels, quickly, as an image with pixel(x, y) -> (r, g, b)."""
        image = demoshots.grab(self.display, self.window_id())
        assert image is not None, "no screenshot of the window"
        return image

    def screenshot(self):
        """The window's pixels: (width, height, rows of (r, g, b) tuples)."""
        env = dict(os.environ, DISPLAY=self.display)
        xwd = subprocess.run(["xwd", "-silent", "-id", self.window_id()], env=env, capture_output=True,
                             timeout=30, check=True).stdout
        ppm = subprocess.run(["convert", "xwd:-", "ppm:-"], input=xwd, capture_output=True, timeout=30,
                             check=True).stdout
        return parse_ppm(ppm)


def guest_file(directory, name):
    """A file the guest created, under whatever letter case the platform gave it, or None."""
    for path in Path(directory).iterdir():
        if path.name.lower() == name.lower():
            return path
    return None


def parse_ppm(data):
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows

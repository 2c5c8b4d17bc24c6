"""Runs the bundled demo under a private X server and looks at its window: screenshots (read
from xwd's output, written as PNG by ImageMagick), key presses through xdotool, and
the colour tests that tell the title screen from the race. Used by tools/screenshots and by
the demo's end-to-end test."""
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WINDOW_TITLE = "Vantor Cup"
FRAME_W, FRAME_H = 640, 480   # the demo's frame, shown scaled in the 800 x 600 window


class Image:
    """An RGB picture: width, height and rows of 3-byte pixels."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def frame_box(self, x0, y0, x1, y1):
        """A box given in the demo's 640 x 480 frame, in this picture's pixels."""
        sx, sy = self.width / FRAME_W, self.height / FRAME_H
        return int(x0 * sx), int(y0 * sy), int(x1 * sx), int(y1 * sy)

    def count(self, box, test, step=2):
        """Pixels of a frame box (every step-th in each direction) for which test(r, g, b)."""
        x0, y0, x1, y1 = self.frame_box(*box)
        return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step) if test(*self.pixel(x, y)))

    def share(self, box, test, step=2):
        x0, y0, x1, y1 = self.frame_box(*box)
        total = len(range(y0, y1, step)) * len(range(x0, x1, step))
        return self.count(box, test, step) / total if total else 0.0

    def middle(self, width, height):
        """The width x height picture in the middle of this one (a frame shown at its own size)."""
        x0, y0 = (self.width - width) // 2, (self.height - height) // 2
        rows = (self.rgb[((y0 + y) * self.width + x0) * 3:((y0 + y) * self.width + x0 + width) * 3]
                for y in range(height))
        return Image(width, height, b"".join(rows))

    def ppm(self):
        """The picture as a binary PPM file."""
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(self.rgb)

    def save_png(self, path):
        """Writes the picture as an 8-bit RGB PNG file (ImageMagick), without metadata."""
        subprocess.run(["convert", "ppm:-", "-strip", f"png24:{path}"], input=self.ppm(), capture_output=True,
                       check=True, timeout=60)


def parse_xwd(data):
    """A TrueColor ZPixmap dump of xwd as an Image."""
    fields = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"unsupported xwd picture: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    pixels = data[header_size + 12 * ncolors:]
    if bits_per_pixel == 32 and byte_order == 0 and masks == (0xFF0000, 0xFF00, 0xFF):
        # The usual case: blue, green, red, unused, one row after another.
        packed = b"".join(pixels[y * bytes_per_line:y * bytes_per_line + width * 4] for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = packed[2::4], packed[1::4], packed[0::4]
        return Image(width, height, bytes(rgb))
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rgb = bytearray(width * height * 3)
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for x in range(width):
            v = int.from_bytes(line[x * step:x * step + step], order)
            i = (y * width + x) * 3
            rgb[i] = (v & masks[0]) >> shifts[0]
            rgb[i + 1] = (v & masks[1]) >> shifts[1]
            rgb[i + 2] = (v & masks[2]) >> shifts[2]
    return Image(width, height, bytes(rgb))


def start_xvfb(width=1024, height=768, timeout=60.0):
    """A private Xvfb display: (process, DISPLAY string). Xvfb picks a free display number
    itself and writes it to the pipe given with -displayfd once it accepts clients."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(write_end,))
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb", buffering=0) as pipe:
        number = read_line(pipe, timeout).strip()
    if not number.isdigit():
        proc.kill()
        proc.wait()
        raise RuntimeError("Xvfb did not start")
    return proc, f":{number.decode()}"


def read_line(pipe, timeout):
    """What a pipe holds up to its first line feed, or less at its end or after timeout s."""
    data = b""
    end = time.monotonic() + timeout
    while b"\n" not in data and select.select([pipe], [], [], max(0.0, end - time.monotonic()))[0]:
        chunk = pipe.read(64)
        if not chunk:
            break
        data += chunk
    return data


class XServer:
    """A private Xvfb display."""

    def __init__(self):
        self.proc, self.display = start_xvfb()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ, DISPLAY=display))


def find_window(display, timeout=60.0):
    """The id of the demo's window, once it exists."""
    end = time.time() + timeout
    while time.time() < end:
        found = xdotool(display, "search", "--name", WINDOW_TITLE).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.2)
    return None


def grab(display, window):
    """A screenshot of the window, or None if it cannot be taken (the window is gone)."""
    proc = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True, timeout=30,
                          env=dict(os.environ, DISPLAY=display))
    if proc.returncode != 0 or len(proc.stdout) < 100:
        return None
    return parse_xwd(proc.stdout)


def key_down(display, window, key):
    xdotool(display, "windowfocus", window)
    xdotool(display, "keydown", key)


def key_up(display, key):
    xdotool(display, "keyup", key)


def hold_key(display, window, key, seconds):
    """Presses a key on the window for a while. A press shorter than a frame is still seen,
    by one frame; the game's frames see it held for as long as it is."""
    key_down(display, window, key)
    time.sleep(seconds)
    key_up(display, key)


# Colour tests, in the demo's frame coordinates.
def is_gold(r, g, b):
    return r > 230 and 170 < g < 225 and b < 90


def is_sky_blue(r, g, b):
    return b > r + 40 and b > g + 10


def is_grass_green(r, g, b):
    return g > r + 30 and g > b + 20


def is_road_grey(r, g, b):
    return 60 < r < 150 and abs(r - g) < 20 and abs(g - b) < 24


TITLE_TEXT = (60, 80, 580, 143)   # "VANTOR CUP", gold
SKY = (180, 70, 460, 115)         # between the panels, the course name, the messages and the hills
GROUND = (0, 300, 640, 430)       # grass and road, above the ship's wings and the speed bar


def looks_like_title(image):
    return image.share(TITLE_TEXT, is_gold) > 0.15


def looks_like_race(image):
    return (image.share(SKY, is_sky_blue) > 0.9 and image.share(GROUND, is_grass_green) > 0.1
            and image.share(GROUND, is_road_grey) > 0.1)


def wait_for(display, window, test, timeout, proc=None):
    """Takes screenshots until one passes test; returns it, or None after the timeout or when
    the program has ended."""
    end = time.time() + timeout
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            return None
        image = grab(display, window)
        if image is not None and test(image):
            return image
        time.sleep(0.1)
    return None


def wait_for_log(game, text, timeout, proc=None):
    """Waits until the demo's Autoplay.log in the game directory holds text."""
    end = time.time() + timeout
    log = Path(game) / "Autoplay.log"
    while time.time() < end:
        if log.exists() and text in log.read_text(errors="replace"):
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def prepare_game(directory, program="platform_al", autoplay=None, build=None):
    """Makes a fresh game directory of the demo (its object, its data files as shipped, no
    save file) with the program beside them; writes autoplay.txt."""
    build = Path(build or os.environ.get("PLATFORM_BUILD", ROOT / "build"))
    directory = Path(directory)
    shutil.copytree(ROOT / "demo" / "data", directory / "data")
    shutil.copy(build / "guests" / "demo" / "vanobj.o", directory / "vanobj.o")
    shutil.copy(build / program, directory / program)
    if autoplay is not None:
        (directory / "autoplay.txt").write_text(autoplay)
    return directory / program


def start_game(program, display, wave_file, output_file, build=None, env=None):
    """Starts the program (natively or under qemu-i386, through tools/run) with its sound
    written to wave_file by OpenAL's wave writer and its standard output to output_file.
    Standard input is empty, so a fatal stop ends the program instead of waiting."""
    build = Path(build or os.environ.get("PLATFORM_BUILD", ROOT / "build"))
    conf = Path(output_file).with_suffix(".alsoft.conf")
    conf.write_text(f"[general]\ndrivers=wave\n[wave]\nfile={wave_file}\n")
    env = dict(os.environ, DISPLAY=display, ALSOFT_CONF=str(conf), I386_PROBE=str(build / "i386probe"), **(env or {}))
    with open(output_file, "wb") as out:
        return subprocess.Popen([str(ROOT / "tools" / "run"), str(program)], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, env=env, cwd=tempfile.gettempdir())

"""Direct3D end to end: scripts for the script guest (script.c), and a model of the GL calls
the platform must make for them, computed here independently of the platform's code, in
single precision as the platform computes (every operation rounded to a 32-bit float).

The recorded calls come from apitrace's pickled traces, whose float arguments are exact, so
recorded and expected calls are compared bit for bit."""
import hashlib
import math
import pickle
import struct
import subprocess
from collections import namedtuple

# GL enumerants.
GL_POINTS, GL_LINES, GL_TRIANGLES = 0x0000, 0x0001, 0x0004
GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_FILTER = 0x2800, 0x2801
GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_CLAMP, GL_LINEAR = 0x2802, 0x2803, 0x2900, 0x2601
GL_BGRA, GL_UNSIGNED_BYTE = 0x80E1, 0x1401
GL_DEPTH_TEST, GL_DEPTH_WRITEMASK, GL_DITHER = 0x0B71, 0x0B72, 0x0BD0
GL_ALPHA_TEST, GL_BLEND, GL_FOG, GL_POLYGON_STIPPLE = 0x0BC0, 0x0BE2, 0x0B60, 0x0B42
GL_FOG_COLOR, GL_FOG_MODE, GL_FOG_COORD_SRC, GL_FOG_COORD = 0x0B66, 0x0B65, 0x8450, 0x8451
GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST, GL_NICEST = 0x0C50, 0x1101, 0x1102
GL_FLAT, GL_SMOOTH = 0x1D00, 0x1D01
GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE = 0x2300, 0x2200
GL_MODULATE, GL_DECAL, GL_REPLACE = 0x2100, 0x2101, 0x1E01
GL_ZERO, GL_ONE = 0, 1
GL_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA = 0x0300, 0x0302, 0x0303

DDSCAPS_TEXTURE = 0x1000
# Pixel formats EnumTextureFormats offers with alpha: (flags, bits, red, green, blue, alpha).
FORMAT_4444 = (0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000)
FORMAT_1555 = (0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000)
FORMAT_565 = (0x40, 16, 0xF800, 0x07E0, 0x001F, 0)
GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8365, 0x8366
GL_UNPACK_ROW_LENGTH = 0x0CF2
# Texels the conversion buffer holds: larger textures are converted and uploaded in bands.
CONVERSION_TEXELS = 1024 * 1024
DDERR_SURFACELOST = 0x887601C2

# Render states.
TEXTUREHANDLE, TEXTUREPERSPECTIVE, ZENABLE, SHADEMODE, ZWRITEENABLE = 1, 4, 7, 9, 14
TEXTUREMAG, TEXTUREMIN, SRCBLEND, DESTBLEND, TEXTUREMAPBLEND = 17, 18, 19, 20, 21
DITHERENABLE, ALPHABLENDENABLE, FOGENABLE, FOGCOLOR, FOGTABLEMODE, STIPPLEENABLE = 26, 27, 28, 34, 35, 39

POINTLIST, LINELIST, TRIANGLEFAN = 1, 2, 6

DUSTHASHES = [0x1AA802253AE45575, 0x34B1F4E1373FA3EE, 0x393CA73D0B73A844, 0x44783F77A998E5AC,
              0x71AA226830B0C4D9, 0xBAA8932F6702948E, 0x9F680EE2B9C5A920, 0xA614B1794E5A7B67,
              0xC6F49F6A12801FA7, 0xCE277406CECA857A, 0xD1FBB8E73BEA1EAF]

# The first call of every test's scene: the platform itself never switches dithering.
MARKER = ("glEnable", (GL_DITHER,))

M32 = 0xFFFFFFFF


def f32(x):
    """x rounded to a 32-bit float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def signed(word):
    return word - (1 << 32) if word & 0x80000000 else word


def x86_int(x, rounded):
    """The x86 float-to-int conversion: half to even or truncated; 0x80000000 when out of range."""
    if math.isnan(x) or not -2.0 ** 31 <= x < 2.0 ** 31:
        return -2 ** 31
    return round(x) if rounded else int(x)


# ---- Vertex arithmetic ---------------------------------------------------------------------

Vertex = namedtuple("Vertex", "sx sy sz rhw color specular tu tv", defaults=(0.0, 1.0, 0xFFFFFFFF, 0, 0.0, 0.0))


def colour(c):
    a = f32((c >> 24) / 255)
    if a < 0.00390625:
        a = 1.0
    return [f32(((c >> 16) & 255) / 255), f32(((c >> 8) & 255) / 255), f32((c & 255) / 255), a]


def texcoords(tu, tv):
    n = x86_int(f32(f32(tu) * 255), True) & 0xFFFF
    n = n - 0x10000 if n >= 0x8000 else n
    t = x86_int(f32(f32(tv) * 256), False)
    return f32(n / 255), f32(f32(t) / 255)


def texel(pixel, alpha):
    """A 5-6-5 pixel converted for a texture upload, colour key off."""
    if pixel == 0:
        return 0
    return alpha | (pixel >> 11) << 19 | ((pixel >> 5) & 0x3F) << 10 | (pixel & 0x1F) << 3


def texture_hash(data):
    lo = hi = 0
    for i in range(0, len(data) - 7, 8):
        w0, w1 = struct.unpack_from("<II", data, i)
        a, b = (lo + w0) & M32, (hi + w1) & M32
        lo = (((a << 3) | (a >> 29)) + 0x55555555) & M32
        hi = (((b >> 1) | (b << 31)) - 0x55555556) & M32
    return hi << 32 | lo


def pixels_with_hash(size, target, fill=b""):
    """size bytes starting with fill, zeros after it, whose last 8 bytes steer the hash to target."""
    data = bytearray(fill.ljust(size - 8, b"\0")[:size - 8])
    lo = texture_hash(bytes(data)) & M32
    hi = texture_hash(bytes(data)) >> 32
    a = ((target & M32) - 0x55555555) & M32
    b = ((target >> 32) + 0x55555556) & M32
    w0 = (((a >> 3) | (a << 29)) - lo) & M32
    w1 = (((b << 1) | (b >> 31)) - hi) & M32
    data += struct.pack("<II", w0, w1)
    assert texture_hash(bytes(data)) == target
    return bytes(data)


# ---- Scripts -----------------------------------------------------------------------------

def word(value):
    if isinstance(value, float):
        return f32_bits(value)
    return value & M32


class Script:
    """The operations of script.c, as words."""

    def __init__(self):
        self.words = []
        self.expected = []  # the result of every call the guest makes, in order

    def _op(self, code, *args, results=()):
        self.words += [code] + [word(a) for a in args]
        self.expected += list(results)
        return self

    def mode(self, width, height, bpp):
        return self._op(1, width, height, bpp, results=(0, 0, 0))

    def device(self):
        return self._op(2, results=(0,) * 6)

    def texture(self, index, width, height, bpp=16, caps=DDSCAPS_TEXTURE, format=None):
        """A texture surface; format: (flags, bits, red, green, blue, alpha masks) instead of
        DDPF_RGB and bpp alone."""
        if format is not None:
            return self._op(18, index, width, height, *format, caps, results=(0, 0, 0))
        return self._op(3, index, width, height, bpp, caps, results=(0, 0, 0))

    def pixels(self, index, row_bytes, data):
        rows = len(data) // row_bytes
        padded = data + b"\0" * (-len(data) % 4)
        return self._op(4, index, row_bytes, rows, *struct.unpack("<%dI" % (len(padded) // 4), padded),
                        results=(0, 0))

    def state(self, state, value, result=0):
        return self._op(5, state, value, results=(result,))

    def handle(self, index, result=0):
        return self._op(6, M32 if index is None else index, results=(result,))

    def draw(self, primitive, vertices, vertex_type=1, count=None, result=0):
        words = []
        for v in vertices:
            words += [float(v.sx), float(v.sy), float(v.sz), float(v.rhw), v.color, v.specular, float(v.tu),
                      float(v.tv)]
        return self._op(7, primitive, vertex_type, len(vertices) if count is None else count, *words,
                        results=(result,))

    def flip(self):
        return self._op(8, results=(0,))

    def overlay(self, left, top, right, bottom, colour565):
        return self._op(9, left, top, right, bottom, colour565)

    def overlay_rows(self, top, row, count):
        """count rows of the back page from top, each the 16-bit pixels of row (an even number)."""
        return self._op(19, top, count, len(row) // 2, *struct.unpack("<%dI" % (len(row) // 2),
                                                                       struct.pack("<%dH" % len(row), *row)))

    def ready(self):
        return self._op(10)

    def label(self):
        return self._op(11)

    def again(self):
        return self._op(12)

    def release_texture(self, index):
        return self._op(13, index, results=(0,))

    def release_device(self):
        return self._op(14, results=(0,))

    def scene(self, begin):
        return self._op(15, 1 if begin else 0, results=(0,))

    def is_lost(self, index, result=0):
        return self._op(16, index, results=(result,))

    def release_surface(self, index):
        return self._op(17, index, results=(0,))

    def end(self):
        return self._op(0)

    def bytes(self):
        return struct.pack("<%dI" % len(self.words), *self.words)


# ---- The model ---------------------------------------------------------------------------

BLENDFACTORS = [None, (GL_ZERO, False), (GL_ONE, False), (0x0300, False), (0x0301, False), (0x0302, False),
                (0x0303, False), (0x0304, False), (0x0305, False), (0x0306, False), (0x0307, False),
                (0x0308, False), (0x0302, True), (0x0303, True)]
TEXTUREBLENDS = [None, GL_DECAL, GL_MODULATE, GL_DECAL, GL_MODULATE, GL_DECAL, GL_MODULATE, GL_REPLACE]


class Surface:
    def __init__(self, width, height, bpp, caps, name, format=None):
        self.width, self.height, self.bpp, self.caps, self.name = width, height, bpp, caps, name
        self.packed = {FORMAT_4444: GL_UNSIGNED_SHORT_4_4_4_4_REV,
                       FORMAT_1555: GL_UNSIGNED_SHORT_1_5_5_5_REV}.get(format)
        bytes_per_pixel = {8: 1, 16: 2}.get(bpp, 4)
        self.pitch = (width * bytes_per_pixel + 15) // 16 * 16
        self.data = bytearray(self.pitch * height)
        self.dirty = False
        self.hash = 0
        self.binderror = False


class Model:
    """The platform's GL calls for the operations of a script after the marker, starting from
    the state a guest has after its display mode, its device and no presentation."""

    def __init__(self, names, refused=None):
        self.names = iter(names)  # the texture names the GL hands out, in order
        self.refused = refused  # a name the GL refuses to bind
        self.calls = []
        self.textures = {}
        self.live = set()  # names of texture surfaces not deleted
        self.lastbind = 0
        self.lastcolor = -5
        self.qalpha = 0xD0000000
        self.blend = self.fog = self.dust = False
        self.fog_colour = [0.0, 0.0, 0.0]
        self.src, self.dst, self.device_fog = GL_ONE, GL_ZERO, False
        self.device_texture = None

    def call(self, name, *args, result=None):
        self.calls.append((name, tuple(args), result))

    # Render commands.
    def enable(self, cap, on=True):
        if cap == GL_DEPTH_WRITEMASK:
            self.call("glDepthMask", 1 if on else 0)
        else:
            self.call("glEnable" if on else "glDisable", cap)

    def bind(self, surface):
        name = surface.name if surface is not None else 0
        if not self.gl_bind(name):
            surface.binderror = True
            self.lastbind = 0
            self.call("glBindTexture", GL_TEXTURE_2D, 0)
            return
        self.lastbind = name

    def gl_bind(self, name):
        """glBindTexture and the error check after it; False when the GL refuses the name."""
        if name == self.refused:
            self.call("glBindTexture", 0, name)  # what the refusing GL makes of it
            self.call("glGetError", result=0x0500)  # GL_INVALID_ENUM
            return False
        self.call("glBindTexture", GL_TEXTURE_2D, name)
        self.call("glGetError", result=0)
        return True

    def upload(self, surface):
        if surface.caps & DDSCAPS_TEXTURE:
            surface.hash = texture_hash(bytes(surface.data))
        if not self.gl_bind(surface.name):
            self.lastbind = 0
            self.call("glBindTexture", GL_TEXTURE_2D, 0)
            surface.binderror = True
            self.call("glBindTexture", GL_TEXTURE_2D, self.lastbind)
            return
        if surface.packed:
            # Uploaded as it is, alpha and all, rows at the surface's pitch.
            padded = surface.pitch != surface.width * 2
            if padded:
                self.call("glPixelStorei", GL_UNPACK_ROW_LENGTH, surface.pitch // 2)
            rows = bytes(surface.data[:surface.pitch * (surface.height - 1) + surface.width * 2])
            self.call("glTexSubImage2D", GL_TEXTURE_2D, 0, 0, 0, surface.width, surface.height, GL_BGRA,
                      surface.packed, rows)
            if padded:
                self.call("glPixelStorei", GL_UNPACK_ROW_LENGTH, 0)
        else:
            band = min(CONVERSION_TEXELS // surface.width, surface.height)
            for top in range(0, surface.height, band):
                out = bytearray()
                for y in range(top, min(top + band, surface.height)):
                    row = surface.data[y * surface.pitch:y * surface.pitch + surface.width * 2]
                    for (p,) in struct.iter_unpack("<H", row):
                        out += struct.pack("<I", texel(p, self.qalpha & 0xFF000000))
                self.call("glTexSubImage2D", GL_TEXTURE_2D, 0, 0, top, surface.width, len(out) // 4 // surface.width,
                          GL_BGRA, GL_UNSIGNED_BYTE, bytes(out))
        self.call("glGetError", result=0)
        self.call("glBindTexture", GL_TEXTURE_2D, self.lastbind)

    def upload_if_dirty(self, surface):
        if not surface.dirty:
            return
        surface.dirty = False
        assert surface.bpp != 8, "8-bit textures are not modelled"
        self.upload(surface)

    # Guest operations.
    def create_texture(self, index, width, height, bpp=16, caps=DDSCAPS_TEXTURE, format=None):
        name = next(self.names)
        self.textures[index] = Surface(width, height, bpp, caps, name, format)
        self.live.add(name)
        self.call("glGenTextures", 1, [name])
        self.call("glBindTexture", GL_TEXTURE_2D, name)
        self.call("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR)
        self.call("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)
        self.call("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP)
        self.call("glTexParameteri", GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP)
        self.call("glTexImage2D", GL_TEXTURE_2D, 0, 4, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, 0)
        self.call("glBindTexture", GL_TEXTURE_2D, self.lastbind)

    def fill(self, index, row_bytes, data):
        s = self.textures[index]
        for y in range(len(data) // row_bytes):
            s.data[y * s.pitch:y * s.pitch + row_bytes] = data[y * row_bytes:(y + 1) * row_bytes]
        if s.name > 0:
            s.dirty = True

    def release_texture(self, index):
        s = self.textures[index]
        if s.name > 0:
            self.delete(s.name)
            if self.lastbind == s.name:
                self.lastbind = 0
            s.name = 0

    def delete(self, name):
        self.live.discard(name)
        if name == self.lastbind:
            self.lastbind = 0
            self.call("glBindTexture", GL_TEXTURE_2D, 0)
        self.call("glDeleteTextures", 1, [name])

    def release_device(self):
        """Every live texture deleted, in the order of their names; the surfaces keep theirs."""
        for name in sorted(self.live):
            self.delete(name)
        self.lastbind = 0

    def present(self):
        """After a presentation: nothing cached; the texel alpha is whatever the presentation
        left, so a test sets a blend state before its next upload."""
        self.lastcolor = -5
        self.qalpha = None

    def state(self, state, value):
        if state == TEXTUREHANDLE:
            return self.handle(value)
        if state == TEXTUREPERSPECTIVE:
            self.call("glHint", GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST if value else GL_FASTEST)
        elif state == ZENABLE:
            if value in (0, 1, M32):
                self.enable(GL_DEPTH_TEST, value != 0)
        elif state == SHADEMODE:
            self.call("glShadeModel", GL_FLAT if value == 1 else GL_SMOOTH)
        elif state == ZWRITEENABLE:
            self.enable(GL_DEPTH_WRITEMASK, value != 0)
        elif state in (TEXTUREMAG, TEXTUREMIN):
            pname = GL_TEXTURE_MAG_FILTER if state == TEXTUREMAG else GL_TEXTURE_MIN_FILTER
            self.call("glTexParameteri", GL_TEXTURE_2D, pname, GL_LINEAR)
        elif state == SRCBLEND:
            if 1 <= value <= 13:
                factor, both = BLENDFACTORS[value]
                self.src = factor
                if both:
                    self.dst = factor
                self.qalpha = 0xFF000000 if value == 1 else 0xF0000000
            else:
                self.qalpha = 0xFF000000 if self.src == GL_ZERO else 0xF0000000
            self.call("glBlendFunc", self.src, self.dst)
        elif state == DESTBLEND:
            if value in (12, 13):
                self.src = self.dst = BLENDFACTORS[value][0]
                self.qalpha = 0xF0000000
            else:
                if 1 <= value <= 11:
                    self.dst = BLENDFACTORS[value][0]
                self.qalpha = 0xFF000000 if self.src == GL_ONE else 0xF0000000
            self.call("glBlendFunc", self.src, self.dst)
        elif state == TEXTUREMAPBLEND:
            if 1 <= value <= 7:
                self.call("glTexEnvi", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, TEXTUREBLENDS[value])
        elif state in (DITHERENABLE, STIPPLEENABLE):
            self.enable(GL_DITHER if state == DITHERENABLE else GL_POLYGON_STIPPLE, value != 0)
        elif state == ALPHABLENDENABLE:
            if value:
                self.enable(GL_ALPHA_TEST)
                self.enable(GL_BLEND)
            else:
                self.enable(GL_BLEND, False)
                self.enable(GL_ALPHA_TEST, False)
            self.blend = value != 0
        elif state == FOGENABLE:
            if value and not self.device_fog:
                self.enable(GL_FOG)
                self.device_fog = self.fog = True
            elif not value and self.device_fog:
                self.enable(GL_FOG, False)
                self.device_fog = self.fog = False
        elif state == FOGCOLOR:
            rgba = [f32(((value >> 16) & 255) / 255), f32(((value >> 8) & 255) / 255), f32((value & 255) / 255),
                    f32((value >> 24) / 255)]
            self.fog_colour = rgba[:3]
            self.call("glClearColor", *rgba[:3], 1.0)
            self.call("glFogfv", GL_FOG_COLOR, rgba)
        elif state == FOGTABLEMODE:
            assert value == 0
            self.call("glFogi", GL_FOG_MODE, GL_LINEAR)
            self.call("glFogi", GL_FOG_COORD_SRC, GL_FOG_COORD)

    def handle(self, index):
        """TEXTUREHANDLE with the handle of texture `index`, or 0 for None."""
        if index is None:
            self.dust = False
            self.bind(None)
            return
        s = self.textures[index]
        self.device_texture = s
        self.dust = False
        if s.name <= 0:
            self.bind(s)
            return
        self.upload_if_dirty(s)
        self.bind(s)
        self.dust = s.hash in DUSTHASHES

    def draw(self, primitive, vertices, count=None):
        count = len(vertices) if count is None else count
        if self.device_texture is not None:
            self.upload_if_dirty(self.device_texture)
        if count == 0:
            return
        if primitive == TRIANGLEFAN:
            if count < 3:
                return
            self.call("glBegin", GL_TRIANGLES)
            for v in (vertices[0], vertices[2], vertices[1]):
                self.triangle_vertex(v)
            self.call("glEnd")
        else:
            self.call("glBegin", GL_POINTS if primitive == POINTLIST else GL_LINES)
            for v in reversed(vertices[:count]):
                self.lastcolor = signed(v.color)
                self.call("glColor4f", *colour(v.color))
                self.call("glVertex2f", f32(v.sx), f32(v.sy))
            self.call("glEnd")

    def triangle_vertex(self, v):
        fa = 0.0
        if self.fog:
            fa = f32((v.specular >> 24) * 0.00390625)
            self.call("glFogCoordf", f32(1 - fa))
        # The cache holds the colour as a signed word; -5 (0xFFFFFFFB) stands for none.
        if self.lastcolor == -5 or signed(v.color) != self.lastcolor:
            self.lastcolor = signed(v.color)
            r, g, b, a = colour(v.color)
            if self.blend and self.dust and r < 0.25:
                if self.fog:
                    lit, fogged = f32(2.5 * fa), f32(1 - fa)
                    r, g, b = (f32(f32(lit * c) + f32(fogged * k)) for c, k in zip((r, g, b), self.fog_colour))
                else:
                    r, g, b = f32(r * 2.5), f32(g * 2.5), f32(b * 2.5)
            self.call("glColor4f", r, g, b, a)
        self.call("glTexCoord2f", *texcoords(v.tu, v.tv))
        if f32(v.sz) != 0:
            self.call("glColor4f", 1.0, 0.0, 1.0, 1.0)
        w = f32(1 / f32(v.rhw))
        self.call("glVertex4f", f32(f32(v.sx) * w), f32(f32(v.sy) * w), f32(v.sz), w)


# ---- Recorded calls ------------------------------------------------------------------------

class _Pointer(int):
    def __new__(cls, *args):
        return int.__new__(cls, args[0] if args else 0)

    def __setstate__(self, state):
        pass


class _TraceUnpickler(pickle.Unpickler):
    def find_class(self, module, name):
        if module == "unpickle":
            return _Pointer
        return super().find_class(module, name)


def recorded_calls(trace_file):
    """Every GL call of the trace but the window system's, as (name, args, result); exact values."""
    data = subprocess.run(["apitrace", "pickle", str(trace_file)], capture_output=True, check=True).stdout
    import io
    stream = io.BytesIO(data)
    unpickler = _TraceUnpickler(stream)
    calls = []
    while stream.tell() < len(data):
        number, name, args, result = unpickler.load()[:4]
        if name.startswith("glX"):
            continue
        calls.append((name, tuple(value for _, value in args), result))
    return calls


def scene_calls(calls):
    """The calls from the marker on; each presentation (glPushAttrib to glPopAttrib) becomes one
    "present" entry, and the flushes of the frame pacing are left out."""
    start = next(i for i, c in enumerate(calls) if (c[0], c[1]) == MARKER)
    out = []
    inside = False
    for c in calls[start + 1:]:
        if c[0] == "glPushAttrib":
            inside = True
        elif c[0] == "glPopAttrib":
            inside = False
            out.append(("present", (), None))
        elif not inside and c[0] != "glFlush":
            out.append(c)
    return out


def show(call):
    """A call as one line of text: floats exact (repr), blobs by size and digest."""
    name, args, result = call

    def value(v):
        if isinstance(v, float):
            return repr(v)
        if isinstance(v, (bytes, bytearray)):
            return "blob(%d:%s)" % (len(v), hashlib.sha1(v).hexdigest()[:12])
        if isinstance(v, (list, tuple)):
            return "[" + ", ".join(value(x) for x in v) + "]"
        if v is None:
            return "NULL"
        return str(int(v))

    text = "%s(%s)" % (name, ", ".join(value(a) for a in args))
    return text if result is None else "%s = %s" % (text, value(result))


def show_all(calls):
    return [show(c) for c in calls]


# ---- Scenes: a script and its model together -------------------------------------------------

class Scene:
    """A script after the guest's display mode, device and the marker, with what the model
    expects of each operation."""

    def __init__(self, width=640, height=480, bpp=16):
        self.script = Script().mode(width, height, bpp).device().state(DITHERENABLE, 1)
        self.actions = []

    def _both(self, action, op, *args, **kw):
        getattr(self.script, op)(*args, **kw)
        self.actions.append(action)
        return self

    def state(self, state, value, result=0):
        return self._both(lambda m: m.state(state, value), "state", state, value, result=result)

    def handle(self, index):
        return self._both(lambda m: m.handle(index), "handle", index)

    def texture(self, index, width, height, bpp=16, caps=DDSCAPS_TEXTURE, format=None):
        return self._both(lambda m: m.create_texture(index, width, height, bpp, caps, format), "texture", index,
                          width, height, bpp, caps, format=format)

    def pixels(self, index, row_bytes, data):
        return self._both(lambda m: m.fill(index, row_bytes, data), "pixels", index, row_bytes, data)

    def draw(self, primitive, vertices, count=None, result=0):
        model = (lambda m: m.draw(primitive, vertices, count)) if result == 0 else (lambda m: None)
        return self._both(model, "draw", primitive, vertices, count=count, result=result)

    def flip(self):
        return self._both(lambda m: (m.call("present"), m.present()), "flip")

    def release_texture(self, index):
        return self._both(lambda m: m.release_texture(index), "release_texture", index)

    def release_device(self):
        return self._both(lambda m: m.release_device(), "release_device")

    def is_lost(self, index, result=0):
        return self._both(lambda m: None, "is_lost", index, result=result)

    def expected_calls(self, names, refused=None):
        model = Model(names, refused)
        for action in self.actions:
            action(model)
        return model.calls


def texture_names(calls):
    """The names the GL handed out for texture surfaces, in order."""
    return [c[1][1][0] for c in calls if c[0] == "glGenTextures"]

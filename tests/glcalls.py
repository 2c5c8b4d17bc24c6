"""The GL calls that setting a screen mode makes, as `apitrace dump` prints them, for
comparing recordings of real runs with what the screen must do."""
import struct


def f32(value):
    """value rounded to a 32-bit float."""
    return struct.unpack("f", struct.pack("f", value))[0]


def num(value):
    """A float argument as apitrace prints it: the 32-bit float, 7 significant digits."""
    return format(struct.unpack("f", struct.pack("f", value))[0], ".7g")


def opening_calls(max_texture_size=16384):
    """What only the run that opens the window asks of the GL (before its first swap)."""
    return [
        f"glGetIntegerv(pname = GL_MAX_TEXTURE_SIZE, params = &{max_texture_size})",
        "glEnable(cap = GL_CULL_FACE)",
        "glCullFace(mode = GL_BACK)",
    ]


def projection_calls(scrx, scry, width=800, height=600):
    """The 2D projection of a frame of scrx x scry pixels over the whole window."""
    return [
        f"glPointSize(size = {num(height / scry)})",
        "glLoadIdentity()",
        f"glViewport(x = 0, y = 0, width = {width}, height = {height})",
        "glMatrixMode(mode = GL_PROJECTION)",
        "glLoadIdentity()",
        "glTranslatef(x = -1, y = 1, z = 0)",
        f"glScalef(x = {num(2 / scrx)}, y = {num(-2 / scry)}, z = 1)",
        # The frame's first pixel centre on the window's first (half a window pixel in), the
        # window's pixel centres a 256th of a frame pixel right of and below the frame's.
        f"glTranslatef(x = {num(f32(f32(0.5 * scrx) / width) - 1 / 256)}, "
        f"y = {num(f32(f32(0.5 * scry) / height) - 1 / 256)}, z = 0)",
        "glMatrixMode(mode = GL_MODELVIEW)",
    ]


def mode_calls(scrx, scry, texture_width, texture_height, new_texture=None, texture=1):
    """Every run's set-up for a frame of scrx x scry (after the opening steps, if any),
    followed by the projection of the screen command."""
    calls = [
        "glFogCoordf(coord = 1)",
        "glFogfv(pname = GL_FOG_COLOR, params = {1, 1, 1, 1})",
        "glDisable(cap = GL_FOG)",
        "glMatrixMode(mode = GL_MODELVIEW)",
        "glLoadIdentity()",
        "glEnable(cap = GL_TEXTURE_2D)",
        "glShadeModel(mode = GL_SMOOTH)",
        "glClearDepth(depth = 100)",
        "glEnable(cap = GL_ALPHA_TEST)",
        "glAlphaFunc(func = GL_GREATER, ref = 0.00390625)",
    ]
    if new_texture is not None:
        calls.append(f"glGenTextures(n = 1, textures = &{new_texture})")
    calls += [
        "glHint(target = GL_PERSPECTIVE_CORRECTION_HINT, mode = GL_FASTEST)",
        "glHint(target = GL_TEXTURE_COMPRESSION_HINT, mode = GL_FASTEST)",
        "glHint(target = GL_POINT_SMOOTH_HINT, mode = GL_NICEST)",
        "glHint(target = GL_LINE_SMOOTH_HINT, mode = GL_NICEST)",
        "glClearColor(red = 0, green = 0, blue = 0, alpha = 1)",
        "glClear(mask = GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT)",
        f"glBindTexture(target = GL_TEXTURE_2D, texture = {texture})",
        "glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MIN_FILTER, param = GL_LINEAR)",
        "glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MAG_FILTER, param = GL_LINEAR)",
        "glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_WRAP_S, param = GL_CLAMP_TO_EDGE)",
        "glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_WRAP_T, param = GL_CLAMP_TO_EDGE)",
        f"glTexImage2D(target = GL_TEXTURE_2D, level = 0, internalformat = GL_RGBA, width = {texture_width}, "
        f"height = {texture_height}, border = 0, format = GL_BGRA, type = GL_UNSIGNED_BYTE, "
        f"pixels = blob({texture_width * texture_height * 4}))",
    ]
    return calls + projection_calls(scrx, scry)


def first_screen_calls():
    """The guest's first window: 64 x 64 at 8 bits, opening the window."""
    return opening_calls() + mode_calls(64, 64, 64, 64, new_texture=1)

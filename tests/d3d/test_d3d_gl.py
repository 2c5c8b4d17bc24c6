"""Direct3D scenes from the script guest, recorded with apitrace and compared call by call,
exact to the bit, with the GL calls the model in d3dmodel.py computes for the same script."""
import struct

import pytest

from d3dmodel import (ALPHABLENDENABLE, DDERR_SURFACELOST, DESTBLEND, DITHERENABLE, DUSTHASHES, FOGCOLOR,
                      FOGENABLE, FORMAT_565, FORMAT_1555, FORMAT_4444, FOGTABLEMODE, LINELIST, POINTLIST, SHADEMODE, SRCBLEND, STIPPLEENABLE,
                      TEXTUREMAG, TEXTUREMAPBLEND, TEXTUREMIN, TEXTUREPERSPECTIVE, TRIANGLEFAN, ZENABLE,
                      ZWRITEENABLE, Scene, Vertex, f32, pixels_with_hash, recorded_calls, scene_calls, show_all,
                      texture_names)
from harness import preload_library, run_platform
from live import guest_file
from xtools import apitrace_env, have_apitrace

needs_apitrace = pytest.mark.skipif(not have_apitrace(), reason="apitrace is not installed")

E_INVALIDARG = 0x80070057


def run_scene(tmp_path, display, scene, env=None):
    """Runs the scene's script under apitrace; returns the run, the scene's recorded calls
    and the texture names the GL handed out."""
    script = scene.script.end()
    trace = tmp_path / "gl.trace"
    result = run_platform(tmp_path, guest="d3d_script", files={"script.bin": script.bytes()}, display=display,
                          env={**apitrace_env(trace), **(env or {})}, timeout=180)
    assert result.returncode == 0, result.guest_log() or result.stdout
    results_file = guest_file(tmp_path, "results.bin")
    assert results_file, result.stdout
    data = results_file.read_bytes()
    results = list(struct.unpack("<%dI" % (len(data) // 4), data))
    assert [hex(r) for r in results] == [hex(r) for r in script.expected]
    calls = scene_calls(recorded_calls(trace))
    return result, calls, texture_names(calls)


def rows16(width, height, pixel):
    """16-bit pixel rows, pixel(x, y) each."""
    return b"".join(struct.pack("<H", pixel(x, y)) for y in range(height) for x in range(width))


@needs_apitrace
def test_render_states_and_textures(tmp_path, xdisplay):
    s = Scene()
    # Every translated state, with the values that do something and some that do not.
    s.state(TEXTUREPERSPECTIVE, 1).state(TEXTUREPERSPECTIVE, 0)
    s.state(ZENABLE, 1).state(ZENABLE, 2).state(ZENABLE, 0xFFFFFFFF).state(ZENABLE, 0)
    s.state(SHADEMODE, 1).state(SHADEMODE, 2)
    s.state(ZWRITEENABLE, 0).state(ZWRITEENABLE, 1)
    s.state(TEXTUREMAG, 1).state(TEXTUREMIN, 1)
    for value in range(0, 10):
        s.state(TEXTUREMAPBLEND, value)
    s.state(DITHERENABLE, 0).state(STIPPLEENABLE, 1).state(STIPPLEENABLE, 0)
    s.state(ALPHABLENDENABLE, 1).state(ALPHABLENDENABLE, 0)
    s.state(FOGENABLE, 0).state(FOGENABLE, 1).state(FOGENABLE, 1).state(FOGENABLE, 0)
    s.state(FOGCOLOR, 0x00FF8000).state(FOGCOLOR, 0x80123456).state(FOGTABLEMODE, 0)
    for state, value in [(SRCBLEND, 2), (DESTBLEND, 1), (SRCBLEND, 5), (DESTBLEND, 6), (SRCBLEND, 12),
                         (DESTBLEND, 13), (SRCBLEND, 0), (DESTBLEND, 11), (SRCBLEND, 1)]:
        s.state(state, value)
    for state in (0, 2, 3, 8, 15, 22, 23, 24, 25, 29, 36, 40, 45, 50, 51, 200):
        s.state(state, 1)

    # Creating and uploading textures leaves the bound texture bound.
    s.state(SRCBLEND, 2)  # texels of alpha 0xF0
    s.texture(0, 32, 32)
    s.handle(0)  # unchanged: bound only
    s.texture(1, 64, 16)
    s.pixels(1, 128, rows16(64, 16, lambda x, y: 0 if x == y else 0xF800 + x + 64 * y))
    s.handle(1)  # changed: uploaded, then bound
    s.pixels(0, 64, rows16(32, 32, lambda x, y: 0x07E0 | y))
    s.state(SRCBLEND, 1)  # opaque texels from now on
    s.draw(TRIANGLEFAN, [Vertex(1, 1), Vertex(2, 1), Vertex(1, 2)])  # the device's texture 1 is unchanged
    s.handle(0)
    s.texture(2, 12, 4)  # rows of 24 bytes, 32 apart
    s.pixels(2, 24, rows16(12, 4, lambda x, y: 0x0841 * (x + 1) + y))
    s.handle(2)
    s.handle(None)
    # Textures of 1024 texels and more a side are made and uploaded at their size.
    s.texture(3, 1024, 2)
    s.pixels(3, 2048, rows16(1024, 2, lambda x, y: 0xFFFF - x))
    s.handle(3)
    s.texture(4, 8, 1030)
    s.pixels(4, 16, rows16(8, 1030, lambda x, y: y))
    s.handle(4)
    s.is_lost(3).is_lost(4).is_lost(0)
    # 4-4-4-4 and 1-5-5-5 textures are uploaded in their own format, alpha kept; 5-6-5 ones
    # given with their masks are converted as before. Rows of 12 texels are 32 bytes apart.
    s.texture(5, 12, 2, format=FORMAT_4444)
    s.pixels(5, 24, rows16(12, 2, lambda x, y: [0xF00F, 0x8F00, 0x0000, 0x70F0][x % 4] + y))
    s.handle(5)
    s.texture(6, 16, 2, format=FORMAT_1555)
    s.pixels(6, 32, rows16(16, 2, lambda x, y: [0x801F, 0x7C00, 0x0000, 0x83E0][x % 4] + y))
    s.handle(6)
    s.texture(7, 8, 2, format=FORMAT_565)
    s.pixels(7, 16, rows16(8, 2, lambda x, y: 0xF00F))
    s.handle(7)
    s.handle(1)
    s.release_texture(1)  # bound: unbound, then deleted
    s.release_device()
    result, calls, names = run_scene(tmp_path, xdisplay, s)
    assert show_all(calls) == show_all(s.expected_calls(names))
    assert "especial fog mode?\n" in result.stdout
    assert "failed to sub upload texture?" not in result.stdout


def dust_scene(s):
    """Texture 0 is a dust texture, texture 1 is not; both 32 x 8."""
    s.state(SRCBLEND, 1)
    s.texture(0, 32, 8).texture(1, 32, 8)
    s.pixels(0, 64, pixels_with_hash(64 * 8, DUSTHASHES[4], fill=b"\x21\x08" * 40))
    s.pixels(1, 64, rows16(32, 8, lambda x, y: 0x1234))


@needs_apitrace
def test_triangles_points_and_lines_to_the_bit(tmp_path, xdisplay):
    s = Scene()
    tiny = f32(float.fromhex("0x1.010102p-9"))  # tu * 255 rounds to 0.5 in single precision
    fan = [Vertex(10, 20, 0, 1, 0x80FF0000, 0x80000000, 0.5, 0.5),
           Vertex(300.5, 40.25, 0, 0.5, 0x00FF0000, 0, tiny, 1.0),
           Vertex(15, 400, 0, 3.0, 0xFF202020, 0xFF000000, -0.5, -0.5)]
    s.draw(TRIANGLEFAN, fan)
    # A fan of five draws only its first triangle; fans of one or two draw nothing.
    s.draw(TRIANGLEFAN, fan + [Vertex(1, 1, color=0x11111111), Vertex(2, 2, color=0x22222222)])
    s.draw(TRIANGLEFAN, fan[:2]).draw(TRIANGLEFAN, fan[:1])
    # Consecutive vertices and triangles of one colour set it once; a vertex off z = 0 is
    # magenta, and so is the next one of the same colour.
    same = [Vertex(0, 0, color=0xFF336699, tu=0.25, tv=0.999), Vertex(50, 0, color=0xFF336699, tu=200.0, tv=1e10),
            Vertex(0, 50, color=0xFF336699, tu=-1e10, tv=-0.001)]
    s.draw(TRIANGLEFAN, same).draw(TRIANGLEFAN, same)
    s.draw(TRIANGLEFAN, [Vertex(5, 5, 1.0, 1, 0xFF00FF00), Vertex(6, 5, 0.0, 1, 0xFF00FF00),
                         Vertex(5, 6, -0.25, 1, 0xFF0000FF)])
    # Points and lines: last vertex first, every colour set, no texture or fog coordinates.
    s.draw(POINTLIST, [Vertex(1.5, 2.5, color=0x12345678), Vertex(3, 4, color=0x00ABCDEF), Vertex(5, 6)])
    s.draw(LINELIST, [Vertex(10, 10, color=0xFF000000), Vertex(20, 20, color=0xFF000000),
                      Vertex(30, 30, color=0xFF000001), Vertex(40, 40, color=0xFF000001)])
    s.draw(TRIANGLEFAN, [], count=0)
    # Fog coordinates from the specular alpha.
    s.state(FOGCOLOR, 0x00FF8000).state(FOGENABLE, 1)
    s.draw(TRIANGLEFAN, [Vertex(1, 1, specular=0x00000000, color=0xFF000010),
                         Vertex(9, 1, specular=0xFF000000, color=0xFF000010),
                         Vertex(1, 9, specular=0x7F123456, color=0xFF000010)])
    # Dust: dark vertices of a dust texture brightened while blending, with and without fog.
    dust_scene(s)
    dark = [Vertex(100, 100, specular=0x80000000, color=0xFF202020, tu=0.1, tv=0.2),
            Vertex(140, 100, specular=0x40000000, color=0x803F4050, tu=0.9, tv=0.2),
            Vertex(100, 140, specular=0xC0000000, color=0xFF404040, tu=0.1, tv=0.8)]
    s.handle(0).state(ALPHABLENDENABLE, 1)
    s.draw(TRIANGLEFAN, dark)
    s.state(FOGENABLE, 0).draw(TRIANGLEFAN, dark[1:] + dark[:1])
    s.handle(1).draw(TRIANGLEFAN, dark[2:] + dark[:2])  # not dust: as they are
    s.handle(0).state(ALPHABLENDENABLE, 0).draw(TRIANGLEFAN, dark)  # not blending
    # A presentation forgets the cached colour; 0xFFFFFFFB is a colour like any other.
    s.flip()
    s.draw(TRIANGLEFAN, dark)
    white = [Vertex(0, 0, color=0xFFFFFFFB), Vertex(9, 0, color=0xFFFFFFFB), Vertex(0, 9, color=0xFFFFFFFB)]
    s.flip().draw(TRIANGLEFAN, white).draw(TRIANGLEFAN, white)
    # What DrawPrimitive refuses draws nothing.
    s.draw(7, fan, result=E_INVALIDARG).draw(0, fan, result=E_INVALIDARG)
    s.draw(TRIANGLEFAN, fan, count=0x10000, result=E_INVALIDARG)
    _, calls, names = run_scene(tmp_path, xdisplay, s)
    assert show_all(calls) == show_all(s.expected_calls(names))


@pytest.mark.parametrize("primitive", [3, 4, 5])
def test_strips_and_triangle_lists_end_the_program_while_drawing(tmp_path, xdisplay, primitive):
    s = Scene()
    s.state(FOGTABLEMODE, 0)  # says so: the scene got this far
    s.draw(primitive, [Vertex(0, 0), Vertex(1, 0), Vertex(0, 1)])
    script = s.script.end()
    result = run_platform(tmp_path, guest="d3d_script", files={"script.bin": script.bytes()}, display=xdisplay,
                          timeout=180)
    assert result.returncode == 1
    assert result.after_loader()[-2:] == ["especial fog mode?", ""]
    assert guest_file(tmp_path, "results.bin") is None


@needs_apitrace
def test_a_texture_the_gl_refuses_to_bind_is_lost(tmp_path, xdisplay):
    s = Scene()
    s.state(SRCBLEND, 1)
    s.texture(0, 32, 32).texture(1, 32, 32)
    s.pixels(0, 64, rows16(32, 32, lambda x, y: 0x1234)).pixels(1, 64, rows16(32, 32, lambda x, y: 0x4321))
    s.handle(1)
    s.handle(0)  # the upload and the bind are both refused: texture 0 stays bound
    s.is_lost(0, result=DDERR_SURFACELOST).is_lost(1)
    s.draw(TRIANGLEFAN, [Vertex(1, 1), Vertex(2, 1), Vertex(1, 2)])
    s.handle(1)
    s.release_device()
    shim = preload_library("d3d", "refusebind")
    first_name = 2  # the screen texture is 1
    result, calls, names = run_scene(tmp_path, xdisplay, s, env={
        "LD_PRELOAD": f"{shim} {apitrace_env(tmp_path / 'gl.trace')['LD_PRELOAD']}",
        "REFUSE_TEXTURE": str(first_name)})
    assert names[0] == first_name
    assert show_all(calls) == show_all(s.expected_calls(names, refused=first_name))
    assert "failed to sub upload texture?" not in result.stdout


def test_direct3d_through_the_published_interfaces(tmp_path, xdisplay):
    result = run_platform(tmp_path, guest="d3d_api", display=xdisplay, timeout=180)
    assert result.returncode == 0, result.guest_log() or result.stdout
    assert int(guest_file(tmp_path, "checks.txt").read_text()) > 80, result.stdout

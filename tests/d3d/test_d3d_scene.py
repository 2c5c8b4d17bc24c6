"""A Direct3D scene on the screen: a textured, fogged, blended triangle over an opaque
background, under a 16-bit overlay whose key colour lets the scene show through; the window's
pixels checked where each of these meets."""

from d3dmodel import (ALPHABLENDENABLE, DESTBLEND, FOGCOLOR, FOGENABLE, FOGTABLEMODE, SRCBLEND, TEXTUREMAPBLEND,
                      TRIANGLEFAN, Script, Vertex)
from live import LiveRun

BACKGROUND = 0xFF204060
# Frame 640 x 480 shown in the 800 x 600 window.
SCALE = 800 / 640
TRIANGLE = [Vertex(100, 100, color=0x80FFFFFF, specular=0x80000000, tu=0.0, tv=0.0),
            Vertex(500, 100, color=0x80FFFFFF, specular=0x80000000, tu=1.0, tv=0.0),
            Vertex(100, 400, color=0x80FFFFFF, specular=0x80000000, tu=0.0, tv=1.0)]
OVERLAY = (140, 300, 600, 400)  # white; the rest of the overlay is the key colour


def frame(script):
    script.overlay(*OVERLAY, 0xFFFF)
    script.scene(True)
    # The background: opaque, untextured, unfogged, two triangles over the whole frame.
    script.state(ALPHABLENDENABLE, 0).state(FOGENABLE, 0).handle(None)
    script.draw(TRIANGLEFAN, [Vertex(0, 0, color=BACKGROUND), Vertex(640, 0, color=BACKGROUND),
                              Vertex(0, 480, color=BACKGROUND)])
    script.draw(TRIANGLEFAN, [Vertex(640, 0, color=BACKGROUND), Vertex(640, 480, color=BACKGROUND),
                              Vertex(0, 480, color=BACKGROUND)])
    # The triangle: green texels modulated by white at half alpha, half fogged in red, blended.
    script.handle(0).state(ALPHABLENDENABLE, 1).state(FOGENABLE, 1)
    script.draw(TRIANGLEFAN, TRIANGLE)
    script.scene(False)
    script.flip()


def scene_script():
    s = Script().mode(640, 480, 16).device()
    s.state(SRCBLEND, 5).state(DESTBLEND, 6)  # texels of alpha 0xF0
    s.texture(0, 32, 32).pixels(0, 64, b"\xE0\x07" * 32 * 32)  # 5-6-5 green
    s.state(FOGCOLOR, 0x00FF0000).state(FOGTABLEMODE, 0).state(TEXTUREMAPBLEND, 2)
    # The overlay is uploaded one present in FRAMESKIP + 1 (at most 6), and the first present
    # shows a page the guest has not painted yet: ready once a painted one is surely up.
    for _ in range(10):
        frame(s)
    s.ready()
    s.label()
    frame(s)
    return s.again()


def mix(a, b, t):
    return tuple(t * x + (1 - t) * y for x, y in zip(a, b))


def expected_colours():
    background = (0x20 / 255, 0x40 / 255, 0x60 / 255)
    texel, texel_alpha = (0.0, 0xFC / 255, 0.0), 0xF0 / 255
    fogged = mix(texel, (1.0, 0.0, 0.0), 0.5)  # fog factor 128 / 256
    triangle = mix(fogged, background, texel_alpha * 128 / 255)
    white = (0xF8 / 255, 0xFC / 255, 0xF8 / 255)
    return {
        "triangle": triangle,
        "background": background,
        "overlay on background": mix(white, background, 0xCC / 255),
        "overlay on triangle": mix(white, triangle, 0xCC / 255),
    }


POINTS = {  # frame pixels
    "triangle": (150, 150),
    "background": (600, 450),
    "overlay on background": (500, 350),
    "overlay on triangle": (160, 320),
}


def test_textured_fogged_blended_triangle_under_the_overlay(tmp_path, xdisplay):
    (tmp_path / "script.bin").write_bytes(scene_script().bytes())
    run = LiveRun(tmp_path, "d3d_script", xdisplay)
    try:
        run.wait_for_file("ready")
        width, height, rows = run.screenshot()
        assert (width, height) == (800, 600)
        expected = expected_colours()
        for name, (x, y) in POINTS.items():
            got = rows[int(y * SCALE)][int(x * SCALE)]
            want = tuple(round(255 * c) for c in expected[name])
            assert all(abs(g - w) <= 3 for g, w in zip(got, want)), f"{name}: {got}, expected {want}"
        run.close_window()
        assert run.wait(timeout=60) == 0, run.stdout()
    finally:
        run.kill()

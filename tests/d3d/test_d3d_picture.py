"""Direct3D frames on the screen where the obvious picture matters: the texture blend the scene
leaves set does not reach the overlay or later 2D frames, a scene drawn from (0, 0) reaches
the window's first row and column, textures of 4-4-4-4 and 1-5-5-5 show their own colours and
alpha, and fog stays after a mode change. Each scene is a script of the script guest, looped;
the window is checked once a few frames have been presented."""
from pathlib import Path

from d3dmodel import (ALPHABLENDENABLE, DESTBLEND, FOGCOLOR, FOGENABLE, FOGTABLEMODE, FORMAT_1555, FORMAT_4444,
                      SRCBLEND, TEXTUREMAPBLEND, TRIANGLEFAN, Script, Vertex)
from live import LiveRun

KEY = 0x0801
DECAL, MODULATE = 1, 2


def background(s, colour, width=640, height=480):
    """Two opaque, untextured, unfogged triangles over the whole frame."""
    s.state(ALPHABLENDENABLE, 0).state(FOGENABLE, 0).handle(None)
    s.draw(TRIANGLEFAN, [Vertex(0, 0, color=colour), Vertex(width, 0, color=colour), Vertex(0, height, color=colour)])
    s.draw(TRIANGLEFAN, [Vertex(width, 0, color=colour), Vertex(width, height, color=colour),
                         Vertex(0, height, color=colour)])


def looped(s, frame, frames=10):
    """The frame a few times (the overlay is uploaded one present in up to six), then ready,
    then the frame for ever."""
    for _ in range(frames):
        frame(s)
    s.ready().label()
    frame(s)
    return s.again()


def show(tmp_path, display, script):
    (tmp_path / "script.bin").write_bytes(script.bytes())
    run = LiveRun(tmp_path, "d3d_script", display)
    try:
        run.wait_for_file("ready")
        return run.picture()
    finally:
        run.kill()


def at_frame(image, x, y, width=640, height=480):
    return image.pixel(int((x + 0.5) * 800 / width), int((y + 0.5) * 600 / height))


def near(got, want, tolerance=1):
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


def decal_frame(s):
    """A red scene under a white overlay rectangle, DECAL left set by the scene."""
    s.overlay(200, 200, 440, 280, 0xFFFF)
    s.scene(True)
    s.state(TEXTUREMAPBLEND, DECAL)
    background(s, 0xFFFF0000)
    s.scene(False)
    s.flip()


def test_decal_left_by_the_scene_does_not_reach_the_overlay(tmp_path, xdisplay):
    image = show(tmp_path, xdisplay, looped(Script().mode(640, 480, 16).device(), decal_frame))
    assert at_frame(image, 100, 100) == (255, 0, 0)  # key colour: the scene shows through
    # White (248, 252, 248) at alpha 0xCC over red.
    assert near(at_frame(image, 320, 240), (249, 202, 198)), at_frame(image, 320, 240)


def test_decal_left_by_the_scene_does_not_wash_out_later_2d_frames(tmp_path, xdisplay):
    s = Script().mode(640, 480, 16).device()
    for _ in range(3):
        decal_frame(s)
    s.release_device()

    def green(s):
        s.overlay(0, 0, 640, 480, 0x07E0)
        s.flip()

    image = show(tmp_path, xdisplay, looped(s, green, frames=3))
    assert at_frame(image, 320, 240) == (0, 252, 0)


def test_a_scene_drawn_from_the_origin_reaches_every_window_edge(tmp_path, xdisplay):
    def frame(s):
        s.overlay(0, 0, 0, 0, 0)  # all key colour
        s.scene(True)
        background(s, 0xFF4080C0)
        s.scene(False)
        s.flip()

    image = show(tmp_path, xdisplay, looped(Script().mode(640, 480, 16).device(), frame))
    edge = [image.pixel(x, y) for x in range(800) for y in (0, 599)]
    edge += [image.pixel(x, y) for y in range(600) for x in (0, 799)]
    bad = [(x, y) for y in (0, 599) for x in range(800) if image.pixel(x, y) != (0x40, 0x80, 0xC0)]
    bad += [(x, y) for x in (0, 799) for y in range(600) if image.pixel(x, y) != (0x40, 0x80, 0xC0)]
    assert bad == []


def test_textures_with_alpha_show_their_own_colours(tmp_path, xdisplay):
    """Left half: a 4-4-4-4 texture of opaque blue 0xF00F. Right half: a 1-5-5-5 texture of
    0x7C00, red with alpha 0, which the blended draw leaves out: the grey scene shows."""
    s = Script().mode(640, 480, 16).device()
    s.state(SRCBLEND, 5).state(DESTBLEND, 6).state(TEXTUREMAPBLEND, MODULATE)
    s.texture(0, 32, 32, format=FORMAT_4444).pixels(0, 64, b"\x0F\xF0" * 32 * 32)
    s.texture(1, 32, 32, format=FORMAT_1555).pixels(1, 64, b"\x00\x7C" * 32 * 32)

    def frame(s):
        s.overlay(0, 0, 0, 0, 0)
        s.scene(True)
        background(s, 0xFF808080)
        s.state(ALPHABLENDENABLE, 1)
        for index, x0 in ((0, 0), (1, 320)):
            s.handle(index)
            s.draw(TRIANGLEFAN, [Vertex(x0, 0, tu=0, tv=0), Vertex(x0 + 320, 0, tu=1, tv=0),
                                 Vertex(x0, 480, tu=0, tv=1)])
            s.draw(TRIANGLEFAN, [Vertex(x0 + 320, 0, tu=1, tv=0), Vertex(x0 + 320, 480, tu=1, tv=1),
                                 Vertex(x0, 480, tu=0, tv=1)])
        s.scene(False)
        s.flip()

    image = show(tmp_path, xdisplay, looped(s, frame))
    assert at_frame(image, 160, 240) == (0, 0, 255)
    assert at_frame(image, 480, 240) == (0x80, 0x80, 0x80)


def test_fog_stays_on_after_a_mode_change(tmp_path, xdisplay):
    """Fog switched on, then a new display mode, then FOGENABLE TRUE again as every frame
    does: a white triangle of fog factor 0 shows the fog colour."""
    s = Script().mode(640, 480, 16).device()
    s.state(FOGTABLEMODE, 0).state(FOGCOLOR, 0x00FF0000).state(FOGENABLE, 1)
    s.mode(800, 600, 16)

    def frame(s):
        s.overlay(0, 0, 0, 0, 0)
        s.scene(True)
        s.state(FOGCOLOR, 0x00FF0000).state(FOGENABLE, 1)
        s.draw(TRIANGLEFAN, [Vertex(100, 100, color=0xFFFFFFFF, specular=0), Vertex(700, 100, color=0xFFFFFFFF),
                             Vertex(100, 500, color=0xFFFFFFFF)])
        s.scene(False)
        s.flip()

    image = show(tmp_path, xdisplay, looped(s, frame))
    assert image.pixel(200, 200) == (255, 0, 0)


def overlay_scene():
    """A textured, blended scene under an overlay whose filled parts are two bands: text-like
    stripes in two places near the top and a panel of colours near the bottom with columns
    on the right edge."""
    s = Script().mode(640, 480, 16).device()
    s.state(SRCBLEND, 5).state(DESTBLEND, 6).state(TEXTUREMAPBLEND, MODULATE)
    s.texture(0, 32, 32).pixels(0, 64, bytes(((x * 7 + y * 13) & 0xFF) for y in range(32) for x in range(64)))

    def frame(s):
        s.overlay(0, 0, 0, 0, 0)
        s.overlay_rows(17, [0xFFFF if (x // 3) % 2 and (40 <= x < 200 or 400 <= x < 520) else KEY
                            for x in range(640)], 9)
        s.overlay_rows(400, [(x * 97) & 0xFFFF if x % 50 and (x < 300 or x >= 630) else KEY for x in range(640)], 80)
        s.scene(True)
        background(s, 0xFF336699)
        s.handle(0).state(ALPHABLENDENABLE, 1)
        s.draw(TRIANGLEFAN, [Vertex(0, 0, color=0xC0FFFFFF, tu=0, tv=0), Vertex(640, 0, color=0xC0FFFFFF, tu=4, tv=0),
                             Vertex(0, 480, color=0xC0FFFFFF, tu=0, tv=3)])
        s.scene(False)
        s.flip()

    return looped(s, frame)


def test_the_overlay_drawn_where_it_holds_anything_looks_the_same(tmp_path, xdisplay):
    """The same scene with the overlay drawn only where it holds anything (the platform) and
    over the whole window (the benchmark's baseline): identical pixels."""
    pictures = []
    for program in ("platform_al", "bench/overlay/overlay_whole"):
        directory = tmp_path / Path(program).name
        directory.mkdir()
        (directory / "script.bin").write_bytes(overlay_scene().bytes())
        run = LiveRun(directory, "d3d_script", xdisplay, program=program)
        try:
            run.wait_for_file("ready")
            pictures.append(run.picture())
        finally:
            run.kill()
    rows, whole = pictures
    differing = [(x, y) for y in range(600) for x in range(800) if rows.pixel(x, y) != whole.pixel(x, y)]
    assert differing == []
    # The overlay is there: a white stripe of the top band over the scene.
    assert rows.pixel(int(4.5 * 1.25), int(20 * 1.25)) != rows.pixel(int(1.5 * 1.25), int(100 * 1.25))


def test_overlay_parts_that_move_leave_nothing_behind(tmp_path, xdisplay):
    """A white panel on frame rows 17 to 27 for a few frames, then on rows 28 to 38 for good:
    the rows it left show the scene again, even where the filter reads them at the edge of
    the rows it reached, and those show the panel."""
    def frame_with_panel(top):
        def frame(s):
            s.overlay(40, top, 200, top + 11, 0xFFFF)
            s.scene(True)
            background(s, 0xFF336699)
            s.scene(False)
            s.flip()
        return frame

    s = Script().mode(640, 480, 16).device()
    for _ in range(10):
        frame_with_panel(17)(s)
    image = show(tmp_path, xdisplay, looped(s, frame_with_panel(28)))
    for y in (20, 26):
        assert at_frame(image, 100, y) == (0x33, 0x66, 0x99), y
    assert near(at_frame(image, 100, 33), (209, 222, 229)), at_frame(image, 100, 33)

"""DirectDraw from guests: the published interfaces end to end, and the unimplemented slots."""
import pytest

from harness import run_platform
from live import guest_file


def test_directdraw_through_the_published_interfaces(tmp_path, xdisplay):
    result = run_platform(tmp_path, guest="ddraw_api", display=xdisplay, timeout=180)
    assert result.returncode == 0, result.guest_log() or result.stdout
    assert int(guest_file(tmp_path, "checks.txt").read_text()) > 80, result.stdout
    assert "Render Start by DDRAW create" not in result.stdout  # the window came first


# Each digit picks one unimplemented slot (see ddstub.c): DirectDraw AddRef, the special
# object's Release, IDirectDraw2 QueryInterface, surface AddRef, palette GetEntries,
# clipper GetClipList, texture AddRef, Direct3D QueryInterface, WaitForVerticalBlank.
@pytest.mark.parametrize("which", list("123456789"))
def test_unimplemented_slots_end_the_program_silently_with_status_1(tmp_path, which):
    result = run_platform(tmp_path, guest="ddstub", files={"which.txt": which.encode()})
    assert result.returncode == 1, result.stdout
    # The only line after start-up: DirectDrawCreate started the render thread (no window).
    assert [l for l in result.after_loader() if l] == ["Render Start by DDRAW create"]

"""Pointers the platform can check: a refused call prints one WARNING line naming the entry
and the argument and returns the Windows result; the game goes on. Entries without an error
result stop the program naming the entry and the argument."""
import re
import sys
from pathlib import Path

import pytest

from harness import run_platform

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "dsound"))
from sound_env import openal_wave_writer  # noqa: E402

NUL, NOWHERE, READONLY = r"\(nil\)", "0x10", "0x[0-9a-f]+"
REFUSED_POINTER = " is not memory the call can use"

# The warnings that are not about a pointer, in order.
OTHER_WARNINGS = [
    "WARNING: IDirectSoundBuffer_Unlock: dwAudioBytes1=65 is more than the 64 bytes locked",
] + [f"WARNING: IDirectDraw_21_SetDisplayMode: {mode} does not fit the screen pages"
     for mode in ["1280x1024x16", "1600x1200x16", "1280x1024x8", "1024x1024x32", "4294967295x4294967295x16",
                  "2048x2048x8"]]


def pointer_warning(record):
    """The warning for one refusal the guest recorded: "<entry> <argument> <pointer in hex>"."""
    entry, argument, pointer = record.split(" ")
    value = int(pointer, 16)
    shown = f"{value:#x}" if value else "(nil)"  # as %p prints it
    return f"WARNING: {entry}: {argument}={shown}{REFUSED_POINTER}"


def test_refused_pointers_and_modes(tmp_path, xdisplay):
    env, _ = openal_wave_writer(tmp_path)
    result = run_platform(tmp_path, guest="pointers", files={"case.txt": b"refusals"}, display=xdisplay,
                          env=env, timeout=180)
    assert result.returncode == 0, result.guest_log() or result.stdout[-2000:]
    assert result.guest_log() == ""
    records = (tmp_path / "Refused.txt").read_text().splitlines()
    assert records, "the guest recorded no refusal"
    warnings = [l for l in result.lines if l.startswith("WARNING:") and "CreateThread" not in l]
    assert [l for l in warnings if l.endswith(REFUSED_POINTER)] == [pointer_warning(r) for r in records]
    assert [l for l in warnings if not l.endswith(REFUSED_POINTER)] == OTHER_WARNINGS


@pytest.mark.parametrize("case,pointer", [("local_time_null", NUL), ("local_time_foreign", NOWHERE),
                                          ("local_time_readonly", READONLY)])
def test_entries_without_an_error_result_stop(tmp_path, case, pointer):
    result = run_platform(tmp_path, guest="pointers", files={"case.txt": case.encode()}, stdin=b"\n")
    assert result.returncode == 1, result.stdout  # a fatal stop, after the wait for Enter
    assert result.guest_log() == ""
    assert re.search(rf"^GetLocalTime: lpSystemTime={pointer} is not memory the call can use\n\Z",
                     result.stdout, re.M), result.stdout[-500:]

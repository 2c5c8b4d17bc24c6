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

NUL, NOWHERE, READONLY, GUEST = r"\(nil\)", "0x10", "0x[0-9a-f]+", "0x[0-9a-f]+"
ALL = [NUL, NOWHERE, READONLY]

# entry, argument, the pointers given in the guest's order (the guest's table, row by row)
REFUSALS = [
    ("GetUserNameA", "pcbBuffer", ALL),
    ("GetUserNameA", "lpBuffer", ALL),
    ("GetUserNameA", "lpBuffer", ["0x[0-9a-f]+"]),  # a buffer shorter than its size says
    ("DirectPlayCreate", "lplpDP", ALL),
    ("RegisterClassA", "lpWndClass", ALL),
    ("ddSurface_25_Lock", "lpDDSurfaceDesc", ALL),
    ("IDirectDraw_5_CreatePalette", "lpColorTable", [NUL, NOWHERE]),
    ("IDirectDraw_5_CreatePalette", "lplpDDPalette", ALL),
    ("ddPalette_6_SetEntries", "lpEntries", [NUL, NOWHERE]),
    ("ddSurface_12_GetAttachedSurface", "lpDDSCaps", [NUL, NOWHERE]),
    ("ddSurface_12_GetAttachedSurface", "lplpDDAttachedSurface", ALL),
    ("ddSurface_22_GetSurfaceDesc", "lpDDSurfaceDesc", ALL),
    ("IDirectSoundBuffer_Lock", "ppvAudioPtr1", ALL),
    ("IDirectSoundBuffer_Lock", "pdwAudioBytes1", ALL),
    ("IDirectSoundBuffer_Lock", "ppvAudioPtr2", [NOWHERE, READONLY]),
    ("IDirectSoundBuffer_Lock", "pdwAudioBytes2", [NOWHERE, READONLY]),
    ("IDirectSoundBuffer_Unlock", "pvAudioPtr1", ALL + [GUEST]),
    ("DirectSoundCreate", "ppDS", ALL),
    ("IDirectInputDeviceA_GetDeviceState", "lpvData", ALL),
    ("DirectInputCreateA", "lplpDirectInput", ALL),
    ("GetUserNameA", "pcbBuffer", [NUL]),  # then GetLastError
]
MORE = [
    r"WARNING: IDirectSoundBuffer_Unlock: dwAudioBytes1=65 is more than the 64 bytes locked",
    r"WARNING: IDirectSoundBuffer_Unlock: pvAudioPtr1=0x[0-9a-f]+ is not memory the call can use",  # twice
] + [rf"WARNING: IDirectDraw_21_SetDisplayMode: {mode} does not fit the screen pages"
     for mode in ["1280x1024x16", "1600x1200x16", "1280x1024x8", "1024x1024x32", "4294967295x4294967295x16",
                  "2048x2048x8"]]


def expected_warnings():
    lines = [rf"WARNING: {entry}: {argument}={pointer} is not memory the call can use"
             for entry, argument, pointers in REFUSALS for pointer in pointers]
    return lines + MORE


def test_refused_pointers_and_modes(tmp_path, xdisplay):
    env, _ = openal_wave_writer(tmp_path)
    result = run_platform(tmp_path, guest="pointers", files={"case.txt": b"refusals"}, display=xdisplay,
                          env=env, timeout=180)
    assert result.returncode == 0, result.guest_log() or result.stdout[-2000:]
    assert result.guest_log() == ""
    warnings = [l for l in result.lines if l.startswith("WARNING:") and "CreateThread" not in l]
    expected = expected_warnings()
    assert len(warnings) == len(expected), warnings
    for line, pattern in zip(warnings, expected):
        assert re.fullmatch(pattern, line), (line, pattern)


@pytest.mark.parametrize("case,pointer", [("local_time_null", NUL), ("local_time_foreign", NOWHERE),
                                          ("local_time_readonly", READONLY)])
def test_entries_without_an_error_result_stop(tmp_path, case, pointer):
    result = run_platform(tmp_path, guest="pointers", files={"case.txt": case.encode()}, stdin=b"\n")
    assert result.returncode in (0, 1), result.stdout  # a fatal stop, whatever status it ends with
    assert result.guest_log() == ""
    assert re.search(rf"^GetLocalTime: lpSystemTime={pointer} is not memory the call can use\n\Z",
                     result.stdout, re.M), result.stdout[-500:]

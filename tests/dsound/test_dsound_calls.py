"""DirectSound as the guest sees it: every implemented method through the interfaces' own
function tables, the lines they print, and the calls that end the program."""
import re

import pytest

from harness import run_platform
from sound_env import libao_null_driver, openal_wave_writer, openal_without_device

P = r"0x[0-9a-f]+"
NO_DEVICE_OPENAL = ("no sound device: OpenAL found none, so the game plays silently. Set up PulseAudio, PipeWire or "
                    "ALSA (OpenAL Soft reads ~/.alsoftrc), or play with platform_ao.")
NO_DEVICE_LIBAO = ("no sound device: libao has no working driver, so the game plays silently. Name one in ~/.libao "
                   "or /etc/libao.conf (default_driver=pulse, alsa, ...), or play with platform_al.")


def lines_match(patterns, lines):
    """Each line in turn matches its pattern (a regular expression), and nothing follows."""
    assert len(lines) == len(patterns), "\n".join(lines)
    for pattern, line in zip(patterns, lines):
        assert re.fullmatch(pattern, line), f"{line!r} does not match {pattern!r}"


def expected_calls(refused_format_lines):
    ds, buf = r"(?P<ds>0x[0-9a-f]+)", r"(?P<buf>0x[0-9a-f]+)"
    fmt = r"IDirectSoundBuffer_SetFormat\( This=" + P + r" Fmt=<Tag:'PCM' Ch:{} freq:{} bits:{} extra:0> \)"
    return [
        rf"DirectSoundCreate\( lpGUID=\(nil\)\(\) ppDS={P} pUnkOuter=\(nil\) Thread:{P}\)",
        rf"DirectSoundCreate\( lpGUID=\(nil\)\(\) ppDS={P} pUnkOuter=\(nil\) Thread:{P}\)",
        rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
        "Can't write wave because audio isnt initialized",
        rf"IDirectSoundBuffer_GetCaps\( This={P} pFmt={P}\(Sz=12\)",
        fmt.format(2, 22050, 16),
        rf"IDirectSoundBuffer_GetCaps\( This={P} pFmt={P}\(Sz=20\)",
        rf"IDirectSoundBuffer_Play\( This={P} Flags=1 \)",
        "Can't write a 2nd ptr when i didnt locked one",
        fmt.format(1, 11025, 8),
        fmt.format(2, 22050, 12),
        *refused_format_lines,
        fmt.format(2, 22050, 16),
        rf"IDirectSoundBuffer_Stop\( This={P} \)",
        rf"IDirectSound_Release\( This={P} \)",
        rf"IDirectSound_Release\( This={P} \)",
        rf"IDirectSoundBuffer_Release\( This={P} \)",
    ]


@pytest.mark.parametrize("program, guest, make_env, refused", [
    ("platform_al", "dsound_calls_al", lambda d: openal_wave_writer(d)[0],
     ["OpenAL: invalid bitsize 12", "Failed to initialize audio"]),
    ("platform_ao", "dsound_calls_ao", libao_null_driver, []),
])
def test_every_implemented_method(tmp_path, program, guest, make_env, refused):
    result = run_platform(tmp_path, guest=guest, program=program, env=make_env(tmp_path), timeout=120)
    assert "not implemented yet" not in result.stdout, result.guest_log() or result.stdout
    assert result.returncode == 0, result.guest_log() or result.stdout
    lines_match(expected_calls(refused), result.after_loader()[:-1])
    # One object of each kind, the same in every line.
    objects = re.findall(r"This=(0x[0-9a-f]+)", result.stdout)
    assert len(set(objects)) == 2


ENDINGS = [
    # Play without looping.
    (1, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
            rf"IDirectSoundBuffer_Play\( This={P} Flags=0 \)",
            r"IDirectSoundBuffer_Play Primary buffer played without looping"]),
    # A secondary buffer.
    (2, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _CTRLVOLUME\}} Len:4096 pFmt:0>@{P} \)",
            r"IDirectSound_CreateSoundBuffer: Only primary buffer supported"]),
    # A second primary buffer.
    (3, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)"] * 2),
    # Unsupported methods, reached through their slots.
    (4, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
            rf"IDirectSoundBuffer_GetStatus\( This={P} \)"]),
    (5, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
            rf"IDirectSound_Compact\( This={P} \)"]),
    # A block the heap cannot supply: a fatal stop, which waits for Enter.
    (6, 1, [rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
            rf"IDirectSoundBuffer_SetFormat\( This={P} Fmt=<Tag:'PCM' Ch:2 freq:22050 bits:16 extra:0> \)",
            r"IDirectSoundBuffer_Lock: no memory for a block of 4026531840 bytes"]),
]


@pytest.mark.parametrize("ending, status, patterns", ENDINGS, ids=[str(e[0]) for e in ENDINGS])
def test_calls_that_end_the_program(tmp_path, ending, status, patterns):
    env, _ = openal_wave_writer(tmp_path)
    result = run_platform(tmp_path, guest=f"dsound_ends_{ending}", env=env, stdin=b"\n", timeout=60)
    assert result.returncode == status, result.stdout
    lines = result.after_loader()
    assert lines[-1] == "", "the last line ends with a line feed"
    lines_match([rf"DirectSoundCreate\( lpGUID=\(nil\)\(\) ppDS={P} pUnkOuter=\(nil\) Thread:{P}\)"] + patterns,
                lines[:-1])


@pytest.mark.parametrize("program, env_for, sound_lines", [
    ("platform_al", openal_without_device,
     ["OpenAL: failed to open device", re.escape(f"WARNING: {NO_DEVICE_OPENAL}"), "Failed to initialize audio"]),
    # No .libao: libao has no default driver.
    ("platform_ao", lambda d: {"HOME": str(d)}, [re.escape(f"WARNING: {NO_DEVICE_LIBAO}")]),
])
def test_without_a_sound_device(tmp_path, program, env_for, sound_lines):
    result = run_platform(tmp_path, guest=f"dsound_nodevice_{program[-2:]}", program=program,
                          env=env_for(tmp_path), timeout=60)
    assert "not implemented yet" not in result.stdout, result.guest_log() or result.stdout
    assert result.returncode == 0, result.stdout
    lines_match([
        rf"DirectSoundCreate\( lpGUID=\(nil\)\(\) ppDS={P} pUnkOuter=\(nil\) Thread:{P}\)",
        rf"IDirectSound_CreateSoundBuffer\( This={P} Desc=<Sz:20\{{ _PRIMARYBUFFER\}} Len:0 pFmt:0>@{P} \)",
        rf"IDirectSoundBuffer_SetFormat\( This={P} Fmt=<Tag:'PCM' Ch:2 freq:22050 bits:16 extra:0> \)",
        *sound_lines,
        "Can't write wave because audio isnt initialized",
        rf"IDirectSound_Release\( This={P} \)",
    ], result.after_loader()[:-1])

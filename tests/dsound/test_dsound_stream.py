"""A guest streams a 441 Hz tone for two seconds through Lock and Unlock of the primary buffer:
platform_al plays it through OpenAL (recorded by the wave writer), platform_ao through libao's
null driver (what reaches ao_play recorded by a preloaded library). The tests check the samples
that were played; how long playing took is measured by the sound benchmark (bench/sound)."""
import math
import re
from array import array

import pytest

from harness import guest_code_native, preload_library, run_platform
from sound_env import libao_null_driver, openal_wave_writer
from wavcheck import read_wav, sounding_span, window_rms, zero_crossing_frequency

SECONDS = 2
TRACE = [
    r"DirectSoundCreate\( lpGUID=\(nil\)\(\) ppDS=0x[0-9a-f]+ pUnkOuter=\(nil\) Thread:0x[0-9a-f]+\)",
    r"IDirectSound_SetCooperativeLevel\( This=(?P<ds>0x[0-9a-f]+) hwnd=1234 dwLevel=2 \)",
    r"IDirectSound_CreateSoundBuffer\( This=(?P=ds) Desc=<Sz:20\{ _PRIMARYBUFFER _CTRLVOLUME\} Len:0 pFmt:0>@0x[0-9a-f]+ \)",
    r"IDirectSoundBuffer_SetFormat\( This=(?P<buf>0x[0-9a-f]+) Fmt=<Tag:'PCM' Ch:2 freq:22050 bits:16 extra:0> \)",
    r"IDirectSoundBuffer_GetCaps\( This=(?P=buf) pFmt=0x[0-9a-f]+\(Sz=20\)",
    r"IDirectSoundBuffer_Play\( This=(?P=buf) Flags=1 \)",
    r"IDirectSoundBuffer_Stop\( This=(?P=buf) \)",
    r"IDirectSoundBuffer_Release\( This=(?P=buf) \)",
    r"IDirectSound_Release\( This=(?P=ds) \)",
]


def check_run(result):
    assert "not implemented yet" not in result.stdout, result.guest_log() or result.stdout
    assert result.returncode == 0, result.guest_log() or result.stdout
    assert re.fullmatch("\n".join(TRACE) + "\n", "\n".join(result.after_loader())), result.stdout


@pytest.fixture(scope="module")
def openal_tone(tmp_path_factory):
    """platform_al's recording of the guest's tone: (5 ms RMS windows of each channel, first
    and last sounding window, the WAV)."""
    tmp_path = tmp_path_factory.mktemp("openal_tone")
    env, wav_path = openal_wave_writer(tmp_path)
    result = run_platform(tmp_path, guest="dsound_stream_al", program="platform_al", env=env, timeout=120)
    check_run(result)
    wav = read_wav(wav_path)
    # OpenAL mixes at the game's rate: no resampling on the way to the device.
    assert wav.rate == 22050 and len(wav.channels) == 2
    left, right = (window_rms(ch, WINDOW) for ch in wav.channels)
    span = sounding_span(left, 0.02)
    assert span, "nothing was played"
    return left, right, span, wav


WINDOW = 22050 // 200  # 5 ms (110 frames)


def test_openal_plays_every_sample_of_the_tone_once(openal_tone):
    left, right, (first, last), wav = openal_tone
    # The windows that sound hold what the guest wrote, its 2 s rounded up to whole leads of
    # 512 frames at 22050 Hz (give or take the partly filled windows at either end and at
    # either side of a pause, should the stream pause between blocks).
    written = -(-SECONDS * 22050 // 512) * 512 / 22050
    sounding = [i for i, r in enumerate(left) if r > 0.02]
    pauses = sum(1 for a, b in zip(sounding, sounding[1:]) if b > a + 1)
    assert len(sounding) * WINDOW == pytest.approx(written * wav.rate, abs=(2 + 2 * pauses) * WINDOW)
    # The windows that sound whole hold the tone at its level (sine RMS 0.26 and 0.13 for
    # amplitudes 12000 and 6000), the right channel at half the left, at 441 Hz.
    whole = [i for i in sounding if i - 1 in sounding and i + 1 in sounding]
    assert whole and all(0.2 < left[i] < 0.32 and right[i] / left[i] == pytest.approx(0.5, rel=0.1) for i in whole)
    tone = [s for i in whole for s in wav.channels[0][i * WINDOW:(i + 1) * WINDOW]]
    assert zero_crossing_frequency(tone, wav.rate) == pytest.approx(441, rel=0.02)


def test_openal_plays_the_tone_without_gaps(openal_tone):
    if not guest_code_native():
        pytest.skip("under emulation the program need not keep the sound fed in real time on a busy machine "
                    "(bench/sound counts the gaps there)")
    left, right, (first, last), wav = openal_tone
    # No gap: every 5 ms window of the stream holds the tone at its level.
    inner_left, inner_right = left[first + 1:last], right[first + 1:last]
    assert min(inner_left) > 0.2, f"a gap at {inner_left.index(min(inner_left)) * 5 + 5} ms"
    assert max(inner_left) < 0.32
    assert min(inner_right) > 0.1
    tone = wav.channels[0][first * WINDOW:(last + 1) * WINDOW]
    assert zero_crossing_frequency(tone, wav.rate) == pytest.approx(441, rel=0.01)


def test_libao_receives_every_block_of_the_tone_in_order(tmp_path):
    env = libao_null_driver(tmp_path)
    record = tmp_path / "played.raw"
    env.update(LD_PRELOAD=str(preload_library("dsound", "ao_record")), AO_RECORD=str(record))
    result = run_platform(tmp_path, guest="dsound_stream_ao", program="platform_ao", env=env, timeout=120)
    check_run(result)

    # 22050 Hz 16-bit stereo, in blocks of one lead (4096 bytes): the guest's 2 s rounded up
    # to whole blocks.
    samples = array("h", record.read_bytes())
    lead_frames = 4096 // 4
    blocks = -(-SECONDS * 22050 // lead_frames)
    assert len(samples) == blocks * lead_frames * 2
    left, right = samples[0::2], samples[1::2]
    # The tone starts at phase 0, is one 50-frame sine cycle of amplitude 12000 repeated without
    # a sample lost, doubled or reordered, and the right channel is half the left.
    assert left[0] == 0
    cycle = left[:50]
    assert max(cycle) == pytest.approx(12000, abs=100) and min(cycle) == pytest.approx(-12000, abs=100)
    assert sum(1 for a, b in zip(cycle, cycle[1:]) if (a < 0) != (b < 0)) == 1
    broken = next((i for i in range(50, len(left)) if left[i] != left[i - 50]), None)
    assert broken is None, f"the tone breaks at frame {broken} (block {broken // lead_frames})"
    assert all(r == math.trunc(l / 2) for l, r in zip(left, right))


@pytest.mark.parametrize("program", ["platform_al", "platform_ao"])
def test_the_end_of_the_game_thread_closes_an_unreleased_output(tmp_path, xdisplay, program):
    """The game thread streams one second of sound and ends without releasing DirectSound: the
    platform drains and closes the output itself and the program ends (before, it waited for
    a Release forever); platform_al's recording holds the whole second."""
    env, wav_path = openal_wave_writer(tmp_path) if program == "platform_al" else (libao_null_driver(tmp_path), None)
    result = run_platform(tmp_path, guest="dsound_unreleased", program=program, env=env, display=xdisplay,
                          timeout=120)
    assert result.returncode == 0, result.guest_log() or result.stdout[-2000:]
    assert result.guest_log() == ""
    assert result.after_loader()[-2] == "Returning from main!"
    if wav_path:
        wav = read_wav(wav_path)
        window = wav.rate // 200
        # Counted window by window: on a busy machine the stream may pause between blocks.
        sounding = sum(rms > 0.02 for rms in window_rms(wav.channels[0], window)) * window / wav.rate
        assert sounding == pytest.approx(1.0, abs=0.05)


def test_with_the_sound_switched_off_the_tone_is_streamed_as_silence(tmp_path, openal_tone):
    """[sound] enabled = no: every block still goes to the output, at the same pace, as silence."""
    files = {"settings.ini": b"[sound]\nenabled = no\n"}
    env = libao_null_driver(tmp_path)
    record = tmp_path / "played.raw"
    env.update(LD_PRELOAD=str(preload_library("dsound", "ao_record")), AO_RECORD=str(record))
    (tmp_path / "ao").mkdir()
    (tmp_path / "al").mkdir()
    result = run_platform(tmp_path / "ao", guest="dsound_stream_ao", program="platform_ao", env=env, files=files,
                          timeout=120)
    check_run(result)
    samples = array("h", record.read_bytes())
    lead_frames = 4096 // 4
    assert len(samples) == -(-SECONDS * 22050 // lead_frames) * lead_frames * 2
    assert not any(samples)

    env, wav_path = openal_wave_writer(tmp_path)
    result = run_platform(tmp_path / "al", guest="dsound_stream_al", program="platform_al", env=env, files=files,
                          timeout=120)
    check_run(result)
    wav = read_wav(wav_path)
    tone = openal_tone[3]
    # As long as the tone's recording, give or take a pause; nothing above OpenAL's dither.
    assert len(wav.channels[0]) == pytest.approx(len(tone.channels[0]), rel=0.1)
    assert max(abs(s) for s in wav.channels[0]) < 4 / 32768

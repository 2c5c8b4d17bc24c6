"""The programs through PulseAudio: the guest's 441 Hz tone (2 s, as in test_dsound_stream.py)
played by OpenAL Soft's pulse back end (platform_al) or libao's pulse driver (platform_ao) into
a null sink of a PulseAudio server the test starts on a socket of its own, and recorded from
the sink's monitor with parec. The recording must hold the whole tone: every block the guest
wrote, at its level. With the steady queue it holds no gap, natively and under emulation; with
the short one no gap where the program runs natively (under emulation the stream may pause on
a busy machine, but nothing may go missing)."""
import os
import re
import shutil
import signal
import subprocess
import threading
from array import array

import pytest

from harness import guest_code_native, run_platform
from test_dsound_stream import SECONDS, check_run
from wavcheck import window_rms, zero_crossing_frequency
from xtools import wait_until

RATE = 44100  # the null sink's own rate: nothing is resampled on the way to the recording
WINDOW = RATE // 200  # 5 ms

pytestmark = pytest.mark.skipif(not (shutil.which("pulseaudio") and shutil.which("parec")),
                                reason="needs PulseAudio's server and parec (packages pulseaudio, "
                                       "pulseaudio-utils)")


@pytest.fixture
def pulse_server(tmp_path):
    """A PulseAudio server with one null sink `t`, on a socket in tmp_path; yields the client
    environment."""
    directory = tmp_path / "pulse"
    (directory / "runtime").mkdir(parents=True)
    (directory / "home").mkdir()
    socket = directory / "native"
    script = directory / "pulse.pa"
    script.write_text("load-module module-null-sink sink_name=t\n"
                      f"load-module module-native-protocol-unix socket={socket} auth-anonymous=1\n")
    env = dict(os.environ, HOME=str(directory / "home"), PULSE_RUNTIME_PATH=str(directory / "runtime"))
    env.pop("PULSE_SERVER", None)
    log = open(directory / "server.log", "wb")
    server = subprocess.Popen(["pulseaudio", "-n", "-F", str(script), "--exit-idle-time=-1", "--daemonize=no",
                               "--system=false", "--disallow-exit", "--use-pid-file=false"],
                              env=env, stdout=log, stderr=subprocess.STDOUT, cwd=directory)
    client = {"PULSE_SERVER": f"unix:{socket}", "PULSE_SINK": "t", "HOME": env["HOME"],
              "PULSE_RUNTIME_PATH": env["PULSE_RUNTIME_PATH"]}

    def ready():
        assert server.poll() is None, (directory / "server.log").read_text()
        return subprocess.run(["pactl", "info"] if shutil.which("pactl") else ["parec", "--help"],
                              env=dict(env, **client), capture_output=True).returncode == 0 and socket.exists()

    try:
        assert wait_until(ready, timeout=30), "waited in vain for the PulseAudio server's start"
        yield client
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()


QUEUES = {"short": None, "steady": b"[sound]\nqueue = steady\n"}


def buffer_latencies(env, stop):
    """The buffer latency of every stream on the server, in ms, sampled every 50 ms until stop
    is set (what the client keeps queued toward the server)."""
    seen = []
    while not stop.wait(0.05):
        listing = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
        seen += [int(us) / 1000 for us in re.findall(r"Buffer Latency: (\d+) usec", listing)]
    return seen


@pytest.mark.parametrize("program, queue", [("platform_al", "short"), ("platform_al", "steady"),
                                            ("platform_ao", "short"), ("platform_ao", "steady")])
def test_the_whole_tone_reaches_pulseaudio(tmp_path, pulse_server, program, queue):
    recording = tmp_path / "sink.raw"
    env = dict(pulse_server)
    if program == "platform_al":
        conf = tmp_path / "alsoft.conf"
        conf.write_text("[general]\ndrivers=pulse\n")
        env["ALSOFT_CONF"] = str(conf)
    else:
        (tmp_path / "home").mkdir()
        (tmp_path / "home" / ".libao").write_text("default_driver=pulse\n")
        env["HOME"] = str(tmp_path / "home")
    files = {"settings.ini": QUEUES[queue]} if QUEUES[queue] else None
    server_env = dict(os.environ, **pulse_server)
    with open(recording, "wb") as out:
        parec = subprocess.Popen(["parec", "-d", "t.monitor", "--format=s16le", f"--rate={RATE}", "--channels=2",
                                  "--raw"], stdout=out, env=server_env)
        try:
            # Recording has begun once parec's stream shows on the server.
            assert wait_until(lambda: recording.stat().st_size > 0, timeout=30), "waited in vain for parec's first bytes"
            (tmp_path / "game").mkdir()
            stop = threading.Event()
            latencies = []
            watcher = threading.Thread(target=lambda: latencies.extend(buffer_latencies(server_env, stop)))
            watcher.start()
            try:
                result = run_platform(tmp_path / "game", guest=f"dsound_stream_{program[-2:]}", program=program,
                                      env=env, files=files, timeout=120)
            finally:
                stop.set()
                watcher.join()
            check_run(result)
            # What the program handed over before it ended is played after at most the server's
            # latency; record on until a full second of silence follows the tone.
            def silent_second():
                samples = array("h", recording.read_bytes()[-RATE * 4:])
                return len(samples) == RATE * 2 and max(abs(s) for s in samples) <= 3

            assert wait_until(silent_second, timeout=30), "waited in vain for a second of silence after the program ended"
        finally:
            parec.terminate()
            parec.wait()
    samples = array("h", recording.read_bytes())
    left = [s / 32768.0 for s in samples[0::2]]
    right = [s / 32768.0 for s in samples[1::2]]
    left_rms, right_rms = window_rms(left, WINDOW), window_rms(right, WINDOW)
    sounding = [i for i, r in enumerate(left_rms) if r > 0.02]
    assert sounding, "nothing reached the sink"
    # The whole tone: the guest's 2 s rounded up to whole leads (512 frames at 22050 Hz for
    # platform_al, 1024 for platform_ao), give or take the partly filled windows at either end
    # and at either side of a pause.
    lead = 512 if program == "platform_al" else 1024
    written = -(-SECONDS * 22050 // lead) * lead / 22050
    pauses = [(a, b) for a, b in zip(sounding, sounding[1:]) if b > a + 1]
    assert len(sounding) * WINDOW == pytest.approx(written * RATE, abs=(2 + 2 * len(pauses)) * WINDOW), (
        f"{len(sounding) * 5} ms of tone, {len(pauses)} pauses "
        f"(at {', '.join(f'{(a + 1) * 5} ms for {(b - a - 1) * 5} ms' for a, b in pauses[:10])})")
    if guest_code_native() or queue == "steady":
        assert not pauses, f"silence at {(pauses[0][0] + 1) * 5} ms for {(pauses[0][1] - pauses[0][0] - 1) * 5} ms"
    # The windows that sound whole hold the tone at its level (sine RMS 0.26 and 0.13 for
    # amplitudes 12000 and 6000), the right channel at half the left, at 441 Hz.
    whole = [i for i in sounding if i - 1 in sounding and i + 1 in sounding]
    off_level = [(i * 5, round(left_rms[i], 3), round(right_rms[i], 3)) for i in whole
                 if not (0.2 < left_rms[i] < 0.32 and right_rms[i] / left_rms[i] == pytest.approx(0.5, rel=0.1))]
    assert whole and not off_level, f"windows off the tone's level (ms, left, right): {off_level[:10]}"
    tone = [s for i in whole for s in left[i * WINDOW:(i + 1) * WINDOW]]
    assert zero_crossing_frequency(tone, RATE) == pytest.approx(441, rel=0.02)
    # OpenAL keeps three periods of 23 ms toward the server by default (69.7 ms); the steady
    # queue asks for eight, of which the server grants at least four (seen: 93 to 139 ms).
    if program == "platform_al":
        assert latencies, "the stream never showed on the server"
        if queue == "steady":
            assert max(latencies) > 75, latencies
        else:
            assert max(latencies) < 75, latencies

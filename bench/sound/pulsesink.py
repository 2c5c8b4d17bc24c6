"""Sound as it reaches a sound server: a PulseAudio server of our own (an ordinary process with
its own socket and directories, stopped afterwards) with one null sink per stream, each sink's
monitor recorded with parec, and the gaps counted on the recordings.

A gap is a run of samples with |sample| <= 3 (OpenAL Soft dithers silence to +-1) lasting 5 ms
or more between the first and the last sound of a recording."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from array import array

RATE = 48000  # the sinks' rate and the recordings': a desktop server's usual one
THRESHOLD = 3
GAP_MS = 5


class PulseServer:
    """Starts `pulseaudio` with stereo null sinks s1..sN on a socket in a directory of its own."""

    def __init__(self, sinks=1):
        self.sinks = sinks
        self.directory = tempfile.mkdtemp(prefix="pulsesink-")
        self.recorders = []

    def __enter__(self):
        d = self.directory
        os.makedirs(f"{d}/runtime")
        os.makedirs(f"{d}/home")
        self.socket = f"{d}/native"
        with open(f"{d}/pulse.pa", "w") as script:
            for n in range(1, self.sinks + 1):
                script.write(f"load-module module-null-sink sink_name=s{n} rate={RATE} channels=2\n")
            script.write(f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n")
        self.base = dict(os.environ, HOME=f"{d}/home", PULSE_RUNTIME_PATH=f"{d}/runtime",
                         PULSE_SERVER=f"unix:{self.socket}")
        self.log = open(f"{d}/server.log", "wb")
        self.server = subprocess.Popen(
            # At real-time priority where allowed, as a desktop's server runs (through rtkit).
            ["pulseaudio", "-n", "-F", f"{d}/pulse.pa", "--exit-idle-time=-1", "--daemonize=no",
             "--system=false", "--disallow-exit", "--use-pid-file=false", "--high-priority=yes",
             "--realtime=yes"],
            env=self.base, stdout=self.log, stderr=subprocess.STDOUT, cwd=d)
        deadline = time.monotonic() + 60
        while subprocess.run(["pactl", "info"], env=self.base, capture_output=True).returncode != 0:
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the PulseAudio server did not start: " + open(f"{d}/server.log").read())
            time.sleep(0.2)
        return self

    def client_env(self, sink):
        """Environment for a program that plays into sink n: PulseAudio's own variables, OpenAL
        Soft told to use its pulse back end and libao its pulse driver."""
        d = self.directory
        conf = f"{d}/alsoft{sink}.conf"
        with open(conf, "w") as out:
            out.write("[general]\ndrivers=pulse\n")
        home = f"{d}/home{sink}"
        os.makedirs(home, exist_ok=True)
        with open(f"{home}/.libao", "w") as out:
            out.write("default_driver=pulse\n")
        return {"PULSE_SERVER": f"unix:{self.socket}", "PULSE_SINK": f"s{sink}", "ALSOFT_CONF": conf,
                "HOME": home, "PULSE_RUNTIME_PATH": f"{d}/runtime"}

    def record(self, sink, path):
        """Records sink n's monitor, 16-bit mono (both channels mixed) at RATE, into path until the
        server stops."""
        out = open(path, "wb")
        recorder = subprocess.Popen(["parec", "-d", f"s{sink}.monitor", "--format=s16le", f"--rate={RATE}",
                                     "--channels=1", "--raw", "--latency-msec=20"],
                                    stdout=out, env=self.base)
        self.recorders.append((recorder, out))
        deadline = time.monotonic() + 30
        while os.path.getsize(path) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        return recorder

    def __exit__(self, *exc):
        for recorder, out in self.recorders:
            recorder.terminate()
            recorder.wait()
            out.close()
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)


def count_gaps(path, rate=RATE, threshold=THRESHOLD, gap_ms=GAP_MS):
    """Figures of a raw 16-bit mono recording: seconds from the first to the last sound, the gaps
    in between (runs of quiet samples of gap_ms or more) with their start and length in seconds.
    Read a chunk at a time: a long recording holds tens of millions of samples."""
    shortest = rate * gap_ms // 1000
    first = last = None  # sample indexes of the first and the latest loud sample
    gaps = []
    index = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            samples = array("h")
            samples.frombytes(chunk[: len(chunk) // 2 * 2])
            for s in samples:
                if s > threshold or s < -threshold:
                    if last is not None and index - last - 1 >= shortest:
                        gaps.append(((last + 1) / rate, (index - last - 1) / rate))
                    if first is None:
                        first = index
                    last = index
                index += 1
    if first is None:
        return {"recorded": index / rate, "sound": 0.0, "gaps": [], "silent": 0.0}
    return {"recorded": index / rate, "sound": (last - first + 1) / rate, "gaps": gaps,
            "silent": sum(length for _, length in gaps)}


def describe(figures):
    """One line: the stretch of sound, the gaps in it and the silence they make up."""
    sound = figures["sound"]
    gaps = figures["gaps"]
    per_minute = len(gaps) / (sound / 60) if sound else 0
    line = (f"{sound:.1f} s from first to last sound, {len(gaps)} gaps of 5 ms or more "
            f"({per_minute:.2f} a minute), {figures['silent']:.2f} s silent in them")
    if gaps:
        longest = max(gaps, key=lambda g: g[1])
        line += f"; longest {longest[1] * 1000:.0f} ms at {longest[0]:.1f} s"
    return line

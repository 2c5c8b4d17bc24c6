"""Reads the WAV files OpenAL Soft's wave writer records (16-bit PCM or 32-bit float, plain or
extensible headers) and measures what they hold."""
import math
import struct
from array import array
from dataclasses import dataclass


@dataclass
class Wav:
    rate: int
    channels: list  # one list of samples in [-1, 1] per channel

    @property
    def frames(self):
        return len(self.channels[0]) if self.channels else 0


def read_wav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    at, fmt = 12, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            assert fmt, "data before format"
            tag, channels, rate, bits = fmt
            if tag == 3 and bits == 32:
                samples = array("f", body[:len(body) // 4 * 4])
            elif tag == 1 and bits == 16:
                samples = array("h", body[:len(body) // 2 * 2])
                samples = [s / 32768.0 for s in samples]
            else:
                raise AssertionError(f"unexpected sample format {tag}/{bits}")
            return Wav(rate, [list(samples[c::channels]) for c in range(channels)])
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def window_rms(samples, window):
    """RMS of consecutive windows of `window` samples."""
    out = []
    for start in range(0, len(samples) - window + 1, window):
        part = samples[start:start + window]
        out.append(math.sqrt(sum(s * s for s in part) / window))
    return out


def sounding_span(rms, floor):
    """First and last index of the windows whose RMS is above floor, or None."""
    loud = [i for i, r in enumerate(rms) if r > floor]
    return (loud[0], loud[-1]) if loud else None


def zero_crossing_frequency(samples, rate):
    crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (len(samples) / rate)

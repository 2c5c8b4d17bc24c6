// Reads back what OpenAL Soft's wave writer recorded: 16-bit PCM or 32-bit float (scaled to
// 16-bit), any channel count.
#pragma once
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Filled only by READWAV; a channel count of zero marks an empty or rejected file, and samples
// holds channel values interleaved frame by frame.
struct WAVDATA {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;  // interleaved

    // Integer division drops a trailing partial frame, so 7 stereo samples give 3 frames; with no
    // channels it gives 0 instead of dividing by zero.
    size_t frames() const { return channels ? samples.size() / channels : 0; }

    // Root mean square of one channel over frames [from, from + count).
    double rms(int channel, size_t from, size_t count) const {
        double sum = 0;
        size_t n = 0;
        // Stops at the last whole frame, so a window running past the end averages only the frames
        // that exist; an empty window gives 0. The channel must be below channels.
        for (size_t f = from; f < from + count && f < frames(); f++, n++) {
            double s = samples[f * channels + channel];
            sum += s * s;
        }
        return n ? sqrt(sum / n) : 0;
    }
};

// Empty on any malformed file; the data chunk is taken as far as the file holds it.
inline WAVDATA READWAV(const std::string& path) {
    WAVDATA wav;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return wav;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 || memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    int bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        memcpy(&size, bytes.data() + at + 4, 4);
        const uint8_t* body = bytes.data() + at + 8;
        // Takes the channel count at offset 2, the rate at 4 and the bits per sample at 14 of the
        // fmt body; the format tag is not read, so 32 bits always means float.
        if (memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
            uint16_t channels, bits16;
            uint32_t rate;
            memcpy(&channels, body + 2, 2);
            memcpy(&rate, body + 4, 4);
            memcpy(&bits16, body + 14, 2);
            wav.channels = channels;
            wav.rate = static_cast<int>(rate);
            bits = bits16;
        } else if (memcmp(bytes.data() + at, "data", 4) == 0) {
            size_t available = bytes.size() - (at + 8);
            size_t take = size < available ? size : available;
            // A data chunk met before any fmt chunk has no channel count, so the whole file counts
            // as malformed.
            if (wav.channels == 0) return WAVDATA{};
            if (bits == 16) {
                wav.samples.resize(take / 2);
                memcpy(wav.samples.data(), body, wav.samples.size() * 2);
            } else if (bits == 32) {
                wav.samples.resize(take / 4);
                for (size_t i = 0; i < wav.samples.size(); i++) {
                    float value;
                    memcpy(&value, body + 4 * i, 4);
                    // Example: 0.5 scales to 16383.5 and is truncated to 16383; 1.5 is clamped to
                    // 32767.
                    double scaled = value * 32767.0;
                    wav.samples[i] = int16_t(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
                }
            } else {
                return WAVDATA{};
            }
            return wav;
        }
        // Chunk bodies are padded to an even length, so a 13-byte chunk advances 8 + 13 + 1 = 22
        // bytes.
        at += 8 + size + (size & 1);
    }
    // Reached only when no data chunk was found, even if a fmt chunk was read.
    return WAVDATA{};
}

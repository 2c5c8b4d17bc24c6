// The DirectSound objects and the primary buffer over a recording back end (fake_audio.cpp).
#include <doctest/doctest.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "dsound/dsound.h"
#include "dsound/objects.h"
#include "ground/host.h"
#include "tests/dsound/fake_audio.h"
#include "tests/unit/capture.h"
#include "win32/entries.h"

namespace {

#if VANTOR_WOW64
#define STDCALL
#else
// The cast in call_slot uses this convention, so each method in a table is called with the
// convention its entry expects; VANTOR_WOW64 builds add no attribute.
#define STDCALL __attribute__((stdcall))
#endif

// Calls the method in a slot of a list of methods, with the guest's convention.
template <typename R = HRESULT, typename... A>
R call_slot(const GUESTENTRY* table, int slot, A... args) {
    using F = R(STDCALL*)(A...);
    // The entry is cast to a function whose parameters are exactly the types passed here, and
    // nothing checks them against the method. That is why the tests write DWORD(...) and
    // (void*)nullptr: the width and kind of each argument come only from its cast.
    return reinterpret_cast<F>(table[slot].host)(args...);
}

// The method list of each object kind, and a call of one of its methods on an object.
const GUESTENTRY* methods_of(const DSOUNDOBJECT*) {
    // The overload is picked by the static type of the object pointer, so call() finds the right
    // table without a slot telling it which kind of object it has.
    return g_tDSoundTable;
}
const GUESTENTRY* methods_of(const DSOUNDBUFFER*) {
    return g_tDSoundBufferTable;
}
template <typename R = HRESULT, typename O, typename... A>
R call(O* object, int slot, A... args) {
    // The object goes first, as the This argument every method in both tables takes.
    return call_slot<R>(methods_of(object), slot, object, args...);
}

// These are indices into the method tables. The slots not named here (0, 1, 4, 5, 7 to 10 and so
// on) are called by number in the test of unsupported methods.
enum DsSlot { DS_RELEASE = 2, DS_CREATESOUNDBUFFER = 3, DS_SETCOOPERATIVELEVEL = 6 };
enum BufSlot {
    BUF_RELEASE = 2, BUF_GETCAPS = 3, BUF_GETCURRENTPOSITION = 4, BUF_LOCK = 11, BUF_PLAY = 12,
    BUF_SETFORMAT = 14, BUF_STOP = 18, BUF_UNLOCK = 19,
};

// The fields are checked through leadshift, blockcount and refusewithoutoutput. AL has a lead of
// size >> 3, opens two blocks and refuses SetFormat when the output won't open. AO has a lead of
// size >> 2, opens four blocks and carries on.
const DSOUNDVARIANT AL = {3, 2, 8, true};
const DSOUNDVARIANT AO = {2, 4, 4, false};

// Formats with %p, the same way the traces print This and other pointers, so expected trace lines
// can be built by joining strings.
std::string ptr(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

std::vector<std::string> calls() {
    // A copy of the fake back end's log, one string per open, write, wait or close, so later calls
    // can't change a vector already being compared.
    return G_FAKEAUDIO.calls;
}

// A process in which DirectSound has never been used, with the given program's settings.
void fresh_sound(const DSOUNDVARIANT& variant = AL) {
    // An output left open by an earlier test is closed before G_FAKEAUDIO is reset, so its "close"
    // falls into the old log and not into the next test's log.
    AUDIOHANDLE* output = DSOUNDOUTPUT();
    AudioClose(&output);
    // Resets the single primary buffer, whose functions, flags, size, cursors and format tests
    // read directly.
    g_tDSoundBufferPrimary = DSOUNDBUFFER{};
    G_FAKEAUDIO = FAKEAUDIO{};
    G_DSOUNDVARIANT = variant;
}

DSOUNDOBJECT* create_dsound() {
    GUESTPTR<void> ds{};
    // The trace line of DirectSoundCreate is swallowed; tests that check traces call it
    // themselves.
    capture_stdout([&] { DirectSoundCreate(nullptr, &ds, nullptr); });
    return static_cast<DSOUNDOBJECT*>(ds.get());
}

DSOUNDBUFFER* create_primary(DSOUNDOBJECT* ds, DWORD flags = DSBCAPS_PRIMARYBUFFER) {
    // Size 20, the given flags, zero buffer bytes and no format. By default it asks for the
    // primary buffer, which the object creates once per fresh_sound.
    DSBUFFERDESC desc = {20, flags, 0, 0, nullptr};
    GUESTPTR<DSOUNDBUFFER> buffer{};
    capture_stdout([&] { call(ds, DS_CREATESOUNDBUFFER, &desc, &buffer, (void*)nullptr); });
    return buffer;
}

WAVEFORMATEX pcm(DWORD rate, WORD bits, WORD channels) {
    // The bytes of one frame: 16-bit stereo gives 2 * 2 = 4 and a byte rate of 22050 * 4 = 88200;
    // 8-bit mono gives 1. A bits value under 8 gives an align of 0.
    WORD align = static_cast<WORD>(bits / 8 * channels);
    return WAVEFORMATEX{1, channels, rate, rate * align, align, bits, 0};
}

HRESULT set_format(DSOUNDBUFFER* buffer, const WAVEFORMATEX& format) {
    HRESULT hr = 0;
    capture_stdout([&] { hr = call(buffer, BUF_SETFORMAT, &format); });
    return hr;
}

struct Cursors {
    DWORD play, write;
};
Cursors cursors(DSOUNDBUFFER* buffer) {
    // Preset to 0xDEAD so a cursor that GetCurrentPosition leaves unwritten fails the checks, not
    // matching 0 by chance.
    Cursors c = {0xDEAD, 0xDEAD};
    call(buffer, BUF_GETCURRENTPOSITION, &c.play, &c.write);
    return c;
}

// Locks a block, fills it with `fill` and unlocks it; returns Unlock's result.
HRESULT stream_block(DSOUNDBUFFER* buffer, DWORD bytes, uint8_t fill = 0x5A) {
    GUESTPTR<void> p1{};
    DWORD n1 = 0;
    // The second part starts non-null with 7 bytes, so the checks below prove that Lock clears it
    // and gives the whole block as the first part.
    GUESTPTR<void> p2 = (void*)1;
    DWORD n2 = 7;
    // Lock takes offset, byte count, first pointer and size, second pointer and size, then flags.
    HRESULT hr = call(buffer, BUF_LOCK, DWORD(0), bytes, &p1, &n1, &p2, &n2, DWORD(0));
    // Returns Lock's failure (1 when no output is open) before touching any memory.
    if (hr != 0) return hr;
    CHECK(n1 == bytes);
    CHECK(p2.address == 0);
    CHECK(n2 == 0);
    memset(p1, fill, n1);
    // Unlocks only the first part; a null second pointer with 0 bytes is no second part.
    return call(buffer, BUF_UNLOCK, p1.get(), n1, (void*)nullptr, DWORD(0));
}

DWORD buffer_bytes(DSOUNDBUFFER* buffer) {
    // dwSize 20 asks GetCaps for every field up to dwBufferBytes and beyond.
    DSBCAPS caps = {20, 0, 0, 0, 0};
    capture_stdout([&] { call(buffer, BUF_GETCAPS, &caps); });
    return caps.dwBufferBytes;
}

// Runs body in a child process; returns its exit status and what it printed.
template <typename F>
std::pair<int, std::string> in_child(F&& body) {
    // Flushes first, so text still in the parent's stdio buffer isn't copied into the child and
    // printed twice.
    fflush(stdout);
    int out[2];
    REQUIRE(pipe(out) == 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes into the pipe, and its stdin reads /dev/null so nothing in the
        // body can wait for input.
        dup2(out[1], 1);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        body();
        fflush(stdout);
        _exit(99);  // the body was expected to end the process itself
    }
    // The parent closes its write end; otherwise read would never see end of file once the child
    // is gone.
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, which no expected status matches.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace

// The size follows nAvgBytesPerSec, and the play cursor starts at size >> leadshift. For example
// 88200 gives 16384, with a lead of 2048 under AL and 4096 under AO. A size of 1 gives a lead of 0
// for both.
TEST_CASE("the buffer size and the lead follow the byte rate, per program") {
    struct Case {
        DWORD rate;
        WORD bits, channels;
        DWORD avg, size, lead_al, lead_ao;
    };
    const Case cases[] = {
        {11025, 8, 1, 11025, 2048, 256, 512},
        {22050, 16, 2, 88200, 16384, 2048, 4096},
        {44100, 16, 2, 176400, 32768, 4096, 8192},
        {60, 8, 1, 60, 8, 1, 2},   // one byte per frame: eight bytes, a power of two already
        {59, 8, 1, 59, 1, 0, 0},   // below 60 bytes a second: size 1, no lead
        {15, 8, 1, 15, 1, 0, 0},
    };
    for (const DSOUNDVARIANT& variant : {AL, AO}) {
        for (const Case& c : cases) {
            fresh_sound(variant);
            DSOUNDBUFFER* buffer = create_primary(create_dsound());
            WAVEFORMATEX format = pcm(c.rate, c.bits, c.channels);
            // Set explicitly so each case names the byte rate the size comes from, not only rate,
            // bits and channels.
            format.nAvgBytesPerSec = c.avg;
            CAPTURE(c.avg);
            CAPTURE(variant.leadshift);
            CHECK(set_format(buffer, format) == 0);
            CHECK(buffer_bytes(buffer) == c.size);
            Cursors at = cursors(buffer);
            CHECK(at.play == (variant.leadshift == 3 ? c.lead_al : c.lead_ao));
            CHECK(at.write == 0);
            // Each SetFormat opens the output once with rate, bits, channels, the variant's block
            // count and -1, and writes nothing yet.
            std::string open = "open " + std::to_string(c.rate) + " " + std::to_string(c.bits) + " " +
                               std::to_string(c.channels) + " " + std::to_string(variant.blockcount) + " -1";
            CHECK(calls() == std::vector<std::string>{open});
        }
    }
    // DSOUNDBUFFERSIZE called directly at its ends: 0 gives 1, 120 gives 16, and the largest DWORD
    // gives 0x40000000.
    CHECK(DSOUNDBUFFERSIZE(0) == 1);
    CHECK(DSOUNDBUFFERSIZE(120) == 16);
    CHECK(DSOUNDBUFFERSIZE(0xFFFFFFFF) == 0x40000000);
}

TEST_CASE("unlocked blocks go to the output whole and move both cursors, wrapping at the size") {
    for (const DSOUNDVARIANT& variant : {AL, AO}) {
        fresh_sound(variant);
        DSOUNDBUFFER* buffer = create_primary(create_dsound());
        REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
        // The lead for a 16384-byte buffer: 2048 under AL, 4096 under AO.
        DWORD lead = 16384 >> variant.leadshift;

        CHECK(stream_block(buffer, 2048, 0x11) == 0);
        // An Unlock moves both cursors by the bytes written, so play stays one lead ahead of
        // write.
        CHECK(cursors(buffer).play == lead + 2048);
        CHECK(cursors(buffer).write == 2048);
        REQUIRE(G_FAKEAUDIO.blocks.size() == 1);
        CHECK(G_FAKEAUDIO.blocks[0] == std::vector<uint8_t>(2048, 0x11));

        // A block of 0 bytes still goes to the back end (which may wait for room).
        CHECK(stream_block(buffer, 0) == 0);
        CHECK(cursors(buffer).write == 2048);
        CHECK(calls().back() == "write 0");

        // Play from 15360 on by 2048 comes round to 1024.
        g_tDSoundBufferPrimary.playcursor = 15360;
        g_tDSoundBufferPrimary.writecursor = 15360 - lead;
        CHECK(stream_block(buffer, 2048) == 0);
        CHECK(cursors(buffer).play == 1024);
        // The write cursor wraps too: 13312 + 2048 = 15360 under AL and 11264 + 2048 = 13312 under
        // AO, neither reaching 16384.
        CHECK(cursors(buffer).write == ((15360 - lead + 2048) & 16383));

        // A block longer than the buffer is taken whole; the cursors move modulo the size.
        g_tDSoundBufferPrimary.playcursor = lead;
        g_tDSoundBufferPrimary.writecursor = 0;
        // 16484 bytes go to the output as one block, and each cursor moves by 16484 mod 16384 =
        // 100.
        CHECK(stream_block(buffer, 16384 + 100) == 0);
        CHECK(G_FAKEAUDIO.blocks.back().size() == 16484);
        CHECK(cursors(buffer).play == lead + 100);
        CHECK(cursors(buffer).write == 100);
    }
}

TEST_CASE("a second SetFormat reopens the output, resets the play cursor to the lead and keeps the write cursor") {
    fresh_sound(AL);
    DSOUNDBUFFER* buffer = create_primary(create_dsound());
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    stream_block(buffer, 1000);
    // The second format has a byte rate of 11025, so the size becomes 2048 and the new lead is
    // 2048 >> 3 = 256.
    CHECK(set_format(buffer, pcm(11025, 8, 1)) == 0);
    CHECK(cursors(buffer).play == 256);
    CHECK(cursors(buffer).write == 1000);
    // The old output is closed before the new one opens, and the 1000-byte write from before stays
    // in the log.
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1", "write 1000", "close", "open 11025 8 1 2 -1"});
    // Counts outputs open in the fake back end; 1 means the reopen left no second output behind.
    CHECK(G_FAKEAUDIO.opened == 1);
    CHECK(g_tDSoundBufferPrimary.format.nSamplesPerSec == 11025);
}

TEST_CASE("an output that does not open: platform_al refuses and keeps the format, platform_ao goes on") {
    for (const DSOUNDVARIANT& variant : {AL, AO}) {
        fresh_sound(variant);
        DSOUNDBUFFER* buffer = create_primary(create_dsound());
        REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
        // Only the second open is refused; the first SetFormat has already succeeded.
        G_FAKEAUDIO.refuse_open = true;
        WAVEFORMATEX next = pcm(44100, 16, 2);
        HRESULT hr = 0;
        std::string out = capture_stdout([&] { hr = call(buffer, BUF_SETFORMAT, &next); });
        std::string trace = "IDirectSoundBuffer_SetFormat( This=" + ptr(buffer) +
                            " Fmt=<Tag:'PCM' Ch:2 freq:44100 bits:16 extra:0> )\n";
        // AL fails with 1 and keeps the 22050 format, while AO returns 0 and takes the new format.
        // Both print the trace first.
        if (variant.refusewithoutoutput) {
            CHECK(hr == 1);
            CHECK(out == trace + "Failed to initialize audio\n");
            CHECK(g_tDSoundBufferPrimary.format.nSamplesPerSec == 22050);
        } else {
            CHECK(hr == 0);
            CHECK(out == trace);
            CHECK(g_tDSoundBufferPrimary.format.nSamplesPerSec == 44100);
        }
        // Either way the old output is closed, the new size applies and nothing is open.
        CHECK(DSOUNDOUTPUT() == nullptr);
        CHECK(G_FAKEAUDIO.opened == 0);
        // The size for 44100 16-bit stereo is 32768 whether or not the open succeeded.
        CHECK(buffer_bytes(buffer) == 32768);
        // With no output, Lock returns 1 before it looks at the null out pointers.
        CHECK(call(buffer, BUF_LOCK, DWORD(0), DWORD(16), (GUESTPTR<void>*)nullptr, (DWORD*)nullptr,
                   (GUESTPTR<void>*)nullptr, (DWORD*)nullptr, DWORD(0)) == 1);
    }
}

TEST_CASE("Lock and Unlock without an output, and Unlock of a second part") {
    fresh_sound(AL);
    DSOUNDBUFFER* buffer = create_primary(create_dsound());

    // Before SetFormat: Lock writes nothing back and Unlock says why it refuses.
    GUESTPTR<void> p1 = (void*)0x1234;
    DWORD n1 = 77;
    CHECK(call(buffer, BUF_LOCK, DWORD(0), DWORD(64), &p1, &n1, (GUESTPTR<void>*)nullptr, (DWORD*)nullptr,
               DWORD(0)) == 1);
    CHECK(p1.address == 0x1234);
    CHECK(n1 == 77);
    char own[16];
    HRESULT hr = 0;
    std::string out = capture_stdout(
        [&] { hr = call(buffer, BUF_UNLOCK, (void*)own, DWORD(16), (void*)nullptr, DWORD(0)); });
    CHECK(hr == 1);
    // Unlock refuses with its own message even for memory the caller owns, as long as no output is
    // open.
    CHECK(out == "Can't write wave because audio isnt initialized\n");

    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    CHECK(call(buffer, BUF_LOCK, DWORD(0), DWORD(64), &p1, &n1, (GUESTPTR<void>*)nullptr, (DWORD*)nullptr,
               DWORD(0)) == 0);
    CHECK(n1 == 64);
    // The block Lock hands out is zeroed.
    CHECK(std::vector<uint8_t>((uint8_t*)p1.get(), (uint8_t*)p1.get() + 64) == std::vector<uint8_t>(64, 0));
    out = capture_stdout(
        [&] { hr = call(buffer, BUF_UNLOCK, p1.get(), n1, (void*)own, DWORD(16)); });
    CHECK(hr == 1);
    CHECK(out == "Can't write a 2nd ptr when i didnt locked one\n");
    // The cursors are still at the lead (2048) and 0, and the log below shows no write, so the
    // refused Unlock changed nothing.
    CHECK(cursors(buffer).play == 2048);
    CHECK(cursors(buffer).write == 0);
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1"});

    // A second pointer with no bytes is no second part.
    CHECK(call(buffer, BUF_UNLOCK, p1.get(), n1, (void*)own, DWORD(0)) == 0);
    CHECK(calls().back() == "write 64");
}

TEST_CASE("GetCaps fills the record as far as its size reaches") {
    fresh_sound(AL);
    // 0x80 is passed with the primary flag; the stored flags also gain 0x8, as the caps below
    // show.
    DSOUNDBUFFER* buffer = create_primary(create_dsound(), DSBCAPS_PRIMARYBUFFER | 0x80);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    const DWORD X = 0xCCCCCCCC;
    struct Case {
        DWORD size;
        DSBCAPS expected;
    };
    // GetCaps fills fields only while they fit in dwSize. At 4 only the size is there; each
    // further 4 bytes add flags 0x89, buffer bytes 16384, then 0xFFFFFFFF, then 0. From 20 up
    // every field is written, and memcmp covers only the record's 20 bytes.
    const Case cases[] = {
        {4, {4, X, X, X, X}},
        {8, {8, 0x89, X, X, X}},
        {12, {12, 0x89, 16384, X, X}},
        {16, {16, 0x89, 16384, 0xFFFFFFFF, X}},
        {20, {20, 0x89, 16384, 0xFFFFFFFF, 0}},
        {36, {36, 0x89, 16384, 0xFFFFFFFF, 0}},
    };
    for (const Case& c : cases) {
        DSBCAPS caps = {c.size, X, X, X, X};
        HRESULT hr = 1;
        std::string out = capture_stdout([&] { hr = call(buffer, BUF_GETCAPS, &caps); });
        CAPTURE(c.size);
        CHECK(hr == 0);
        CHECK(memcmp(&caps, &c.expected, sizeof caps) == 0);
        CHECK(out == "IDirectSoundBuffer_GetCaps( This=" + ptr(buffer) + " pFmt=" + ptr(&caps) + "(Sz=" +
                         std::to_string(c.size) + ")\n");
    }
    // A null record is traced with Sz=-1 and refused with DSERR_INVALIDPARAM.
    HRESULT hr = 0;
    std::string out = capture_stdout([&] { hr = call(buffer, BUF_GETCAPS, (DSBCAPS*)nullptr); });
    CHECK(hr == DSERR_INVALIDPARAM);
    CHECK(out == "IDirectSoundBuffer_GetCaps( This=" + ptr(buffer) +
                     " pFmt=(nil)(Sz=-1)\nIDirectSoundBuffer_GetCaps: no capabilities record\n");
}

TEST_CASE("the primary buffer keeps its creation flags, with software location when none is given") {
    // Pairs of requested and stored flags. 0x8 is added unless 0x4 or 0x8 is already set: 0x1
    // becomes 0x9 and 0x1F1 becomes 0x1F9, but 0x5, 0x9 and 0xD stay as they are.
    const DWORD cases[][2] = {{0x1, 0x9}, {0x81, 0x89}, {0x5, 0x5}, {0x9, 0x9}, {0xD, 0xD}, {0x1F1, 0x1F9}};
    for (const auto& c : cases) {
        fresh_sound(AL);
        DSOUNDBUFFER* buffer = create_primary(create_dsound(), c[0]);
        REQUIRE(buffer == &g_tDSoundBufferPrimary);
        CHECK(buffer->flags == c[1]);
        // Until SetFormat the primary buffer has size 0 and no output.
        CHECK(buffer->size == 0);
        CHECK(DSOUNDOUTPUT() == nullptr);
    }
}

TEST_CASE("description texts of buffer descriptions and wave formats") {
    struct DescCase {
        DSBUFFERDESC desc;
        const char* text;
    };
    // Named groups are printed before single bits: 0x1F1 prints _CTRLALL, and 0xE8 prints
    // _CTRLDEFAULT then _LOCSOFTWARE. Bits without a name are printed together as one hex value
    // (0x80001000 or 0x400), and flags of 0 print None. pFmt is uppercase hex with no prefix.
    const DescCase descs[] = {
        {{20, 0x81, 0, 0, nullptr}, "Sz:20{ _PRIMARYBUFFER _CTRLVOLUME} Len:0 pFmt:0"},
        {{20, 0, 4096, 0, (WAVEFORMATEX*)0x1234ABC}, "Sz:20{ None} Len:4096 pFmt:1234ABC"},
        {{36, 0x1F1, 0, 0, nullptr}, "Sz:36{ _CTRLALL _PRIMARYBUFFER} Len:0 pFmt:0"},
        {{20, 0xE8, 0, 0, nullptr}, "Sz:20{ _CTRLDEFAULT _LOCSOFTWARE} Len:0 pFmt:0"},
        {{20, 0x1E0, 0, 0, nullptr}, "Sz:20{ _CTRLDEFAULT _CTRLPOSITIONNOTIFY} Len:0 pFmt:0"},
        {{20, 0x7C3FF, 0, 0, nullptr},
         "Sz:20{ _CTRLALL _PRIMARYBUFFER _STATIC _LOCHARDWARE _LOCSOFTWARE _CTRLFX _STICKYFOCUS _GLOBALFOCUS"
         " _GETCURRENTPOSITION2 _MUTE3DATMAXDISTANCE _LOCDEFER} Len:0 pFmt:0"},
        {{20, 0x80001001, 0, 0, nullptr}, "Sz:20{ _PRIMARYBUFFER 0x80001000} Len:0 pFmt:0"},
        {{0xFFFFFFFF, 0x400, 0xFFFFFFFF, 0, (WAVEFORMATEX*)0xFFFFFFFF},
         "Sz:4294967295{ 0x400} Len:4294967295 pFmt:FFFFFFFF"},
    };
    for (const DescCase& c : descs) {
        char text[512];
        CHECK(std::string(TDBGDSBUFFERDESC(&c.desc, text, sizeof text)) == c.text);
    }
    struct FormatCase {
        WAVEFORMATEX format;
        const char* text;
    };
    // Tag 1 prints 'PCM', and any other tag prints as four hex digits. Every numeric field is
    // printed unsigned, in full.
    const FormatCase formats[] = {
        {{1, 2, 22050, 88200, 4, 16, 0}, "Tag:'PCM' Ch:2 freq:22050 bits:16 extra:0"},
        {{0x55, 1, 11025, 1, 1, 0, 12}, "Tag:0055 Ch:1 freq:11025 bits:0 extra:12"},
        {{0xFFFE, 65535, 0xFFFFFFFF, 0, 0, 65535, 22}, "Tag:FFFE Ch:65535 freq:4294967295 bits:65535 extra:22"},
        {{0, 0, 0, 0, 0, 0, 0}, "Tag:0000 Ch:0 freq:0 bits:0 extra:0"},
    };
    for (const FormatCase& c : formats) {
        char text[128];
        CHECK(std::string(TDBGWAVEFORMATEX(&c.format, text, sizeof text)) == c.text);
    }
}

TEST_CASE("the traced calls of a whole session print their lines") {
    fresh_sound(AL);
    GUESTPTR<void> ds{};
    GUESTPTR<DSOUNDBUFFER> buffer{};
    DSBUFFERDESC desc = {20, 0x81, 0, 0, nullptr};
    WAVEFORMATEX format = pcm(22050, 16, 2);
    HRESULT results[8];
    std::string out = capture_stdout([&] {
        results[0] = DirectSoundCreate((void*)0x10, &ds, nullptr);
        DSOUNDOBJECT* obj = static_cast<DSOUNDOBJECT*>(ds.get());
        // An hwnd is printed in hex and dwLevel as signed, so 0xFFFFFFFF appears as -1.
        results[1] = call(obj, DS_SETCOOPERATIVELEVEL, (HWND)0xAB12, DWORD(0xFFFFFFFF));
        results[2] = call(obj, DS_CREATESOUNDBUFFER, &desc, &buffer, (void*)nullptr);
        results[3] = call(buffer.get(), BUF_SETFORMAT, &format);
        // Flags 1 asks for looping, the only Play a primary buffer accepts (see the last test).
        results[4] = call(buffer.get(), BUF_PLAY, DWORD(0), DWORD(0), DWORD(1));
        results[5] = call(buffer.get(), BUF_STOP);
        results[6] = call(buffer.get(), BUF_RELEASE);
        results[7] = call(obj, DS_RELEASE);
    });
    for (HRESULT hr : results) CHECK(hr == 0);
    // The guest's slots hold the two objects, whose heads hold their tables for the guest.
    CHECK(ds.get() == &g_tDSound);
    CHECK(buffer.get() == &g_tDSoundBufferPrimary);
    // The functions field at the head of each object holds the guest address of its method table.
    CHECK(g_tDSound.functions.address == GUEST_TABLE_FROM(g_tDSoundTable));
    CHECK(g_tDSoundBufferPrimary.functions.address == GUEST_TABLE_FROM(g_tDSoundBufferTable));
    std::string This = ptr(&g_tDSound), buf = ptr(buffer);
    CHECK(out == "DirectSoundCreate( lpGUID=0x10() ppDS=" + ptr(&ds) + " pUnkOuter=(nil) Thread:" +
                     ptr((void*)THREADID()) + ")\n"
                     "IDirectSound_SetCooperativeLevel( This=" + This + " hwnd=AB12 dwLevel=-1 )\n"
                     "IDirectSound_CreateSoundBuffer( This=" + This +
                     " Desc=<Sz:20{ _PRIMARYBUFFER _CTRLVOLUME} Len:0 pFmt:0>@" + ptr(&desc) + " )\n"
                     "IDirectSoundBuffer_SetFormat( This=" + buf +
                     " Fmt=<Tag:'PCM' Ch:2 freq:22050 bits:16 extra:0> )\n"
                     "IDirectSoundBuffer_Play( This=" + buf + " Flags=1 )\n"
                     "IDirectSoundBuffer_Stop( This=" + buf + " )\n"
                     "IDirectSoundBuffer_Release( This=" + buf + " )\n"
                     "IDirectSound_Release( This=" + This + " )\n");
    // Play and buffer Release give the back end nothing. Stop logs one wait, and IDirectSound
    // Release logs a wait then a close, as the next test also shows.
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1", "wait", "wait", "close"});
}

TEST_CASE("Stop drains and keeps the output, Release drains and closes it for good") {
    fresh_sound(AO);
    DSOUNDOBJECT* ds = create_dsound();
    DSOUNDBUFFER* buffer = create_primary(ds);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    // Writes before Stop so the wait it logs has data to drain.
    stream_block(buffer, 4096);
    capture_stdout([&] { CHECK(call(buffer, BUF_STOP) == 0); });
    // Stop leaves the output open, so this Lock and Unlock succeed and log a second write.
    CHECK(stream_block(buffer, 4096) == 0);  // later writes play on
    capture_stdout([&] { CHECK(call<DWORD>(ds, DS_RELEASE) == 0); });
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 4 -1", "write 4096", "wait", "write 4096", "wait", "close"});
    CHECK(DSOUNDOUTPUT() == nullptr);
    CHECK(G_FAKEAUDIO.opened == 0);

    // Afterwards the buffer behaves as before SetFormat, and a second Release only traces.
    CHECK(stream_block(buffer, 16) == 1);
    std::string out = capture_stdout([&] {
        CHECK(call(buffer, BUF_UNLOCK, (void*)nullptr, DWORD(0), (void*)nullptr, DWORD(0)) == 1);
        CHECK(call<DWORD>(ds, DS_RELEASE) == 0);
        CHECK(call(buffer, BUF_STOP) == 0);
    });
    CHECK(out == "Can't write wave because audio isnt initialized\nIDirectSound_Release( This=" + ptr(ds) +
                     " )\nIDirectSoundBuffer_Stop( This=" + ptr(buffer) + " )\n");
    // The refused Unlock, the second Release and the Stop added nothing to the six entries.
    CHECK(calls().size() == 6);
    SoundWait();  // nothing open: returns at once
}

TEST_CASE("SoundWait drains and closes an output the guest never released") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    DSOUNDBUFFER* buffer = create_primary(ds);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    stream_block(buffer, 2048);
    // Drains with a wait, then closes, with no Release from the guest.
    SoundWait();
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1", "write 2048", "wait", "close"});
    CHECK(DSOUNDOUTPUT() == nullptr);
    CHECK(G_FAKEAUDIO.opened == 0);
    // The guest's own Release afterwards finds nothing left to close.
    capture_stdout([&] { CHECK(call<DWORD>(ds, DS_RELEASE) == 0); });
    // The Release found no output, so no second close was logged.
    CHECK(calls().size() == 4);
}

namespace {
// Incremented by the streaming thread and read by the test thread, both through atomic builtins.
int g_unlocks_done;
// Locks and unlocks blocks of 64 bytes until a call fails (no doctest checks on this thread).
void* stream_until_closed(void* argument) {
    DSOUNDBUFFER* buffer = static_cast<DSOUNDBUFFER*>(argument);
    for (;;) {
        GUESTPTR<void> block{};
        DWORD bytes = 0;
        if (call(buffer, BUF_LOCK, DWORD(0), DWORD(64), &block, &bytes, (GUESTPTR<void>*)nullptr,
                 (DWORD*)nullptr, DWORD(0)) != 0)
            return nullptr;
        if (call(buffer, BUF_UNLOCK, block.get(), bytes, (void*)nullptr, DWORD(0)) != 0) return nullptr;
        __atomic_add_fetch(&g_unlocks_done, 1, __ATOMIC_RELAXED);
    }
}
}  // namespace

TEST_CASE("SoundWait closes the output only once no Unlock of another thread writes to it") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    DSOUNDBUFFER* buffer = create_primary(ds);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    g_unlocks_done = 0;
    pthread_t streamer;
    pthread_create(&streamer, nullptr, stream_until_closed, buffer);
    while (__atomic_load_n(&g_unlocks_done, __ATOMIC_RELAXED) < 100) usleep(100);
    SoundWait();
    // The join returns only because the thread's next Lock or Unlock failed after the close.
    REQUIRE(pthread_join(streamer, nullptr) == 0);
    std::vector<std::string> log = calls();
    REQUIRE(log.size() >= 4);
    // The last two entries are the wait and the close, so no write from the streaming thread got
    // in after SoundWait began.
    CHECK(log[log.size() - 2] == "wait");
    CHECK(log.back() == "close");  // no write after the close
    CHECK(G_FAKEAUDIO.opened == 0);
}

TEST_CASE("no call into the back end holds the trace mutex") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    DSOUNDBUFFER* buffer = create_primary(ds);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    // The same format again still closes the first output and opens a new one, as the log below
    // shows.
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);  // closes the first output
    stream_block(buffer, 2048);
    capture_stdout([&] {
        call(buffer, BUF_STOP);
        call<DWORD>(ds, DS_RELEASE);
    });
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1", "close", "open 22050 16 2 2 -1", "write 2048",
                                              "wait", "wait", "close"});
    // The fake back end records whether the trace mutex was held during any of its calls; none of
    // the opens, writes, waits or closes above may hold it.
    CHECK_FALSE(G_FAKEAUDIO.trace_mutex_held);
}

TEST_CASE("a null description or format is refused with a message and changes nothing") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    // Preset so the check can show that a refused CreateSoundBuffer writes nothing to the out
    // pointer.
    GUESTPTR<DSOUNDBUFFER> untouched = (DSOUNDBUFFER*)0x77;
    HRESULT hr = 0;
    std::string out = capture_stdout([&] {
        hr = call(ds, DS_CREATESOUNDBUFFER, (DSBUFFERDESC*)nullptr, &untouched, (void*)nullptr);
    });
    CHECK(hr == DSERR_INVALIDPARAM);
    CHECK(untouched.address == 0x77);
    // The primary buffer's table address is still 0, so the refused call didn't set the buffer up.
    CHECK(g_tDSoundBufferPrimary.functions.address == 0);
    CHECK(out == "IDirectSound_CreateSoundBuffer( This=" + ptr(ds) +
                     " Desc=<null>@(nil) )\nIDirectSound_CreateSoundBuffer: no buffer description\n");

    DSOUNDBUFFER* buffer = create_primary(ds);
    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    out = capture_stdout([&] { hr = call(buffer, BUF_SETFORMAT, (WAVEFORMATEX*)nullptr); });
    CHECK(hr == DSERR_INVALIDPARAM);
    CHECK(out == "IDirectSoundBuffer_SetFormat( This=" + ptr(buffer) +
                     " Fmt=<null> )\nIDirectSoundBuffer_SetFormat: no wave format\n");
    // The null format left the size and output of the earlier SetFormat in place, with no reopen
    // in the log.
    CHECK(buffer_bytes(buffer) == 16384);
    CHECK(calls() == std::vector<std::string>{"open 22050 16 2 2 -1"});
}

TEST_CASE("unsupported methods trace their own name and end the program with status 1") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    DSOUNDBUFFER* buffer = create_primary(ds);
    struct Case {
        const GUESTENTRY* table;
        int slot;
        const void* object;
        const char* name;
    };
    // Each method traces only its name and This, then ends the process with status 1.
    const Case cases[] = {
        {g_tDSoundTable, 0, ds, "IDirectSound_QueryInterface"},
        {g_tDSoundTable, 1, ds, "IDirectSound_AddRef"},
        {g_tDSoundTable, 4, ds, "IDirectSound_GetCaps"},
        {g_tDSoundTable, 5, ds, "IDirectSound_DuplicateSoundBuffer"},
        {g_tDSoundTable, 7, ds, "IDirectSound_Compact"},
        {g_tDSoundTable, 8, ds, "IDirectSound_GetSpeakerConfig"},
        {g_tDSoundTable, 9, ds, "IDirectSound_SetSpeakerConfig"},
        {g_tDSoundTable, 10, ds, "IDirectSound_Initialize"},
        {g_tDSoundBufferTable, 0, buffer, "IDirectSoundBuffer_QueryInterface"},
        {g_tDSoundBufferTable, 1, buffer, "IDirectSoundBuffer_AddRef"},
        {g_tDSoundBufferTable, 5, buffer, "IDirectSoundBuffer_GetFormat"},
        {g_tDSoundBufferTable, 6, buffer, "IDirectSoundBuffer_GetVolume"},
        {g_tDSoundBufferTable, 7, buffer, "IDirectSoundBuffer_GetPan"},
        {g_tDSoundBufferTable, 8, buffer, "IDirectSoundBuffer_GetFrequency"},
        {g_tDSoundBufferTable, 9, buffer, "IDirectSoundBuffer_GetStatus"},
        {g_tDSoundBufferTable, 10, buffer, "IDirectSoundBuffer_Initialize"},
        {g_tDSoundBufferTable, 13, buffer, "IDirectSoundBuffer_SetCurrentPosition"},
        {g_tDSoundBufferTable, 15, buffer, "IDirectSoundBuffer_SetVolume"},
        {g_tDSoundBufferTable, 16, buffer, "IDirectSoundBuffer_SetPan"},
        {g_tDSoundBufferTable, 17, buffer, "IDirectSoundBuffer_SetFrequency"},
        {g_tDSoundBufferTable, 20, buffer, "IDirectSoundBuffer_Restore"},
    };
    for (const Case& c : cases) {
        // Each call runs in a forked child, so its exit ends only the child and the test's own
        // DirectSound state stays as it was. The three extra DWORDs are passed whatever the
        // method's parameters.
        auto [status, out] = in_child([&] { call_slot(c.table, c.slot, c.object, DWORD(1), DWORD(2), DWORD(3)); });
        CAPTURE(c.name);
        CHECK(status == 1);
        CHECK(out == std::string(c.name) + "( This=" + ptr(c.object) + " )\n");
    }
}

TEST_CASE("the calls that end the program: Play without looping, refused buffers, a block beyond memory") {
    fresh_sound(AL);
    DSOUNDOBJECT* ds = create_dsound();
    // No primary flag and 4096 bytes: a secondary buffer, which ends the program after its trace
    // and message.
    DSBUFFERDESC secondary = {20, 0, 4096, 0, nullptr};
    GUESTPTR<DSOUNDBUFFER> out_buffer{};
    auto [status, out] = in_child(
        [&] { call(ds, DS_CREATESOUNDBUFFER, &secondary, &out_buffer, (void*)nullptr); });
    CHECK(status == 1);
    CHECK(out == "IDirectSound_CreateSoundBuffer( This=" + ptr(ds) + " Desc=<Sz:20{ None} Len:4096 pFmt:0>@" +
                     ptr(&secondary) + " )\nIDirectSound_CreateSoundBuffer: Only primary buffer supported\n");

    DSOUNDBUFFER* buffer = create_primary(ds);
    // A second primary buffer is asked for after create_primary made one; the child ends with
    // status 1 after only the trace line.
    DSBUFFERDESC primary = {20, 1, 0, 0, nullptr};
    std::tie(status, out) =
        in_child([&] { call(ds, DS_CREATESOUNDBUFFER, &primary, &out_buffer, (void*)nullptr); });
    CHECK(status == 1);
    CHECK(out == "IDirectSound_CreateSoundBuffer( This=" + ptr(ds) + " Desc=<Sz:20{ _PRIMARYBUFFER} Len:0 pFmt:0>@" +
                     ptr(&primary) + " )\n");

    // Flags 4 lacks the looping bit 1, which ends the program for the primary buffer.
    std::tie(status, out) = in_child([&] { call(buffer, BUF_PLAY, DWORD(0), DWORD(0), DWORD(4)); });
    CHECK(status == 1);
    CHECK(out == "IDirectSoundBuffer_Play( This=" + ptr(buffer) +
                     " Flags=4 )\nIDirectSoundBuffer_Play Primary buffer played without looping\n");

    REQUIRE(set_format(buffer, pcm(22050, 16, 2)) == 0);
    std::tie(status, out) = in_child([&] {
        GUESTPTR<void> p1;
        DWORD n1;
        // 0xF0000000 is 4026531840 bytes, a block the process has no memory for, so Lock prints
        // its message and exits with 1 without tracing the call.
        call(buffer, BUF_LOCK, DWORD(0), DWORD(0xF0000000), &p1, &n1, (GUESTPTR<void>*)nullptr,
             (DWORD*)nullptr, DWORD(0));
    });
    CHECK(status == 1);
    CHECK(out == "IDirectSoundBuffer_Lock: no memory for a block of 4026531840 bytes\n");
}

/*
 * Host-side unit tests of the DirectInput layer, which call its entries directly with guest-shaped
 * arguments. The layer keeps its state in globals (g_tDInput, g_tDInputDevice, the key table
 * G_BKEYSTATE and the window G_HXWND) that outlive each test, so tests that need the device
 * rebuild it with fresh_keyboard, and tests that touch the keys or the window clear or restore
 * them on the way out. A refusal is checked twice: by its HRESULT and by the FAILED line it prints
 * to stdout, which capture_stdout collects and failure() rebuilds; ModuleRoot sets where the
 * module path in that line is cut. Key events go in through APPLYINPUTEVENT and are read back
 * through GetDeviceState, including taps that start and end between two reads.
 */
#include <doctest/doctest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dinput/dinput.h"
#include "tests/unit/capture.h"
#include "win32/entries.h"
#include "win32/trace.h"

// The window the platform owns; SetCooperativeLevel accepts only this handle.
extern HWND G_HXWND;

namespace {
// The module names in failure lines are cut where the project's root ends, as the program
// does with its own source path.
struct ModuleRoot {
    // The prefix length that was in force before, put back by the destructor so later tests see it
    // unchanged.
    int saved;
    ModuleRoot() : saved(IFILEPOSONPATH) {
        const char* self = __FILE__;
        const char* suffix = "tests/dinput/test_dinput.cpp";
        // The result is the length of everything before the suffix, plus one. For example, with
        // /src/proj/tests/dinput/test_dinput.cpp it is 38 - 28 + 1 = 11.
        IFILEPOSONPATH = int(strlen(self) - strlen(suffix)) + 1;
    }
    ~ModuleRoot() { IFILEPOSONPATH = saved; }
};

// A keyboard format that SetDataFormat accepts: 24-byte header, 16-byte objects, 256 data bytes.
const DIDATAFORMAT KEYBOARD_FORMAT = {24, 16, 2, 256, 256, nullptr};

DIDEVICE* fresh_keyboard() {
    // Zeroing the shared device first drops any format, acquisition or window a previous test
    // left, so each test starts from a new device.
    memset(&g_tDInputDevice, 0, sizeof g_tDInputDevice);
    GUESTPTR<void> di{};
    REQUIRE(DirectInputCreateA(nullptr, 0x500, &di, nullptr) == 0);
    GUESTPTR<DIDEVICE> device{};
    // Passing a copy rather than GUID_SysKeyboard itself makes the match depend on the GUID's
    // bytes.
    GUID keyboard = GUID_SysKeyboard;  // the guest's own copy of the constant
    REQUIRE(IDirectInputA_CreateDevice(static_cast<DIOBJECT*>(di.get()), &keyboard, &device, nullptr) == 0);
    return device;
}

// E_INVALIDARG (0x80070057) printed as a signed decimal, the way the failure lines show an
// HRESULT.
const char* const INVALID = "-2147024809";
std::string failure(int line, const char* method, const char* hr = INVALID) {
    // Builds one expected failure line: the module, a number, the method name and the returned
    // HRESULT, ended by a newline.
    return "FAILED: dinput/IDirectInput:" + std::to_string(line) + " " + method + "() -> " + hr + "\n";
}
}  // namespace

TEST_CASE("DirectInputCreateA hands out the one DirectInput object with its table") {
    GUESTPTR<void> first{};
    GUESTPTR<void> second{};
    CHECK(DirectInputCreateA(nullptr, 0x500, &first, nullptr) == 0);
    // A different instance and version must not produce a second object.
    CHECK(DirectInputCreateA(reinterpret_cast<HINSTANCE>(1), 0x300, &second, nullptr) == 0);
    CHECK(first.get() == &g_tDInput);
    CHECK(second.address == first.address);
    CHECK(g_tDInput.funcs.address == GUEST_TABLE_FROM(g_tDInputTable));
    // Slot 3 follows the three IUnknown methods, which is where CreateDevice sits in the
    // IDirectInputA vtable.
    CHECK(g_tDInputTable[3].host == reinterpret_cast<void*>(IDirectInputA_CreateDevice));
    // The slots follow the IDirectInputDeviceA vtable order: 9 is GetDeviceState, and 17,
    // Initialize, is its last method.
    CHECK(g_tDInputDeviceTable[9].host == reinterpret_cast<void*>(IDirectInputDeviceA_GetDeviceState));
    CHECK(g_tDInputDeviceTable[17].host == reinterpret_cast<void*>(IDirectInputDeviceA_Initialize));
}

TEST_CASE("CreateDevice offers the keyboard only, with its failure lines") {
    ModuleRoot root;
    DIDEVICE* keyboard = fresh_keyboard();
    CHECK(keyboard == &g_tDInputDevice);
    CHECK(keyboard->funcs.address == GUEST_TABLE_FROM(g_tDInputDeviceTable));
    REQUIRE(keyboard->device.address != 0);
    CHECK(SAME_GUID(keyboard->device.get(), GUID_SysKeyboard));

    // A sentinel address, used to tell whether each refusal writes the out pointer.
    GUESTPTR<DIDEVICE> out = reinterpret_cast<DIDEVICE*>(0x1111);
    std::string text = capture_stdout([&] {
        CHECK(IDirectInputA_CreateDevice(&g_tDInput, nullptr, &out, nullptr) == E_INVALIDARG);
        CHECK(out.address == 0x1111);
        CHECK(IDirectInputA_CreateDevice(&g_tDInput, &GUID_SysMouse, &out, nullptr) == E_NOINTERFACE);
        CHECK(out.address == 0);
        GUID almost = GUID_SysKeyboard;
        // A GUID that differs from the keyboard's only in its final byte is refused, so the
        // comparison covers all of it.
        almost.Data4[7] = 1;
        CHECK(IDirectInputA_CreateDevice(&g_tDInput, &almost, &out, nullptr) == E_NOINTERFACE);
    });
    // The mouse and the near-keyboard GUID fail at the same place, and both print E_NOINTERFACE
    // (0x80004002) as a signed decimal.
    CHECK(text == failure(513, "IDirectInputA_CreateDevice") +
                      failure(521, "IDirectInputA_CreateDevice", "-2147467262") +
                      failure(521, "IDirectInputA_CreateDevice", "-2147467262"));

    // A second CreateDevice keeps the device's state.
    CHECK(IDirectInputDeviceA_SetDataFormat(keyboard, &KEYBOARD_FORMAT) == 0);
    CHECK(IDirectInputDeviceA_Acquire(keyboard) == 0);
    GUESTPTR<DIDEVICE> again{};
    CHECK(IDirectInputA_CreateDevice(&g_tDInput, &GUID_SysKeyboard, &again, nullptr) == 0);
    CHECK(again.get() == keyboard);
    // There is only one device object, so a later CreateDevice returns it still acquired (0xFF)
    // and with its format.
    CHECK(again->acquired == 0xFF);
    CHECK(again->format.dwDataSize == 256);
}

TEST_CASE("the device's states: format, then Acquire, for good") {
    ModuleRoot root;
    struct Step {
        const char* call;
        HRESULT result;
        const char* output;
    };
    DIDATAFORMAT short_format = KEYBOARD_FORMAT;
    short_format.dwSize = 20;
    DIDATAFORMAT wrong_objects = KEYBOARD_FORMAT;
    wrong_objects.dwObjSize = 20;
    const std::string acquire = failure(352, "IDirectInputDeviceA_Acquire");
    const std::string bad_size = failure(381, "IDirectInputDeviceA_SetDataFormat");
    const std::string refused = failure(382, "IDirectInputDeviceA_SetDataFormat");
    // The steps run in order on one device, and each step's outcome depends on the state the
    // earlier ones left. A null format and a short dwSize fail at the size check. A wrong object
    // size fails where a format is refused while the device is acquired. The last step shows that
    // the size check comes before the acquisition check.
    const Step steps[] = {
        {"acquire", E_INVALIDARG, acquire.c_str()},
        {"null format", E_INVALIDARG, bad_size.c_str()},
        {"short format", E_INVALIDARG, bad_size.c_str()},
        {"wrong object size", E_INVALIDARG, refused.c_str()},
        {"acquire", E_INVALIDARG, acquire.c_str()},
        {"format", 0, ""},
        {"format", 0, ""},
        {"acquire", 0, ""},
        {"acquire", 0, ""},
        {"unacquire", 0, ""},
        {"acquire", 0, ""},
        {"format", E_INVALIDARG, refused.c_str()},
        {"short format", E_INVALIDARG, bad_size.c_str()},
    };
    DIDEVICE* device = fresh_keyboard();
    for (const Step& step : steps) {
        // Starting at -1 means a step whose name matches no branch fails its check instead of
        // passing as 0.
        HRESULT hr = -1;
        std::string call = step.call;
        std::string text = capture_stdout([&] {
            if (call == "acquire") hr = IDirectInputDeviceA_Acquire(device);
            if (call == "unacquire") hr = IDirectInputDeviceA_Unacquire(device);
            if (call == "format") hr = IDirectInputDeviceA_SetDataFormat(device, &KEYBOARD_FORMAT);
            if (call == "null format") hr = IDirectInputDeviceA_SetDataFormat(device, nullptr);
            if (call == "short format") hr = IDirectInputDeviceA_SetDataFormat(device, &short_format);
            if (call == "wrong object size") hr = IDirectInputDeviceA_SetDataFormat(device, &wrong_objects);
        });
        CHECK_MESSAGE(hr == step.result, call);
        CHECK_MESSAGE(text == step.output, call);
    }
    // The refused format changes made while the device was acquired left it acquired and its
    // format byte for byte as set.
    CHECK(device->acquired == 0xFF);
    CHECK(memcmp(&device->format, &KEYBOARD_FORMAT, sizeof KEYBOARD_FORMAT) == 0);
    CHECK(IDirectInputDeviceA_Release(device) == 0);
    CHECK(IDirectInputA_Release(&g_tDInput) == 0);
    // Even after both Releases return 0, the DirectInput object still answers EnumDevices with a
    // null callback.
    CHECK(IDirectInputA_EnumDevices(&g_tDInput, 0, nullptr, nullptr, 0) == 0);
}

TEST_CASE("SetCooperativeLevel accepts only the platform's window") {
    ModuleRoot root;
    DIDEVICE* device = fresh_keyboard();
    HWND saved = G_HXWND;
    // A made-up handle stands in for the platform's window for the length of the test and is
    // restored at the end.
    G_HXWND = reinterpret_cast<HWND>(0x00C0FFEE);
    std::string text = capture_stdout([&] {
        CHECK(IDirectInputDeviceA_SetCooperativeLevel(device, reinterpret_cast<HWND>(0x1234), 6) == E_INVALIDARG);
        // A null window is refused just like a foreign one, and neither sets the device's window.
        CHECK(IDirectInputDeviceA_SetCooperativeLevel(device, nullptr, 0) == E_INVALIDARG);
        CHECK(device->window == nullptr);
        // Once the window matches, any flags are accepted (here 0xFFFF) and the window is stored.
        CHECK(IDirectInputDeviceA_SetCooperativeLevel(device, G_HXWND, 0xFFFF) == 0);
    });
    CHECK(device->window == G_HXWND);
    CHECK(text == failure(408, "IDirectInputDeviceA_SetCooperativeLevel") +
                      failure(408, "IDirectInputDeviceA_SetCooperativeLevel"));
    G_HXWND = saved;
}

TEST_CASE("GetDeviceState copies the key table, at most its 256 bytes") {
    DIDEVICE* device = fresh_keyboard();  // neither format nor acquisition is needed
    // This clears the held and pending-press state, so the read below shows only the bytes written
    // straight into G_BKEYSTATE.
    APPLYINPUTEVENT(12, 0);               // no key held or pressed since the last read
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
    G_BKEYSTATE[0x48] = 0x80;
    G_BKEYSTATE[0xC8] = 0x80;
    G_BKEYSTATE[0xFF] = 0x80;
    uint8_t state[300];
    memset(state, 0xEE, sizeof state);
    // A size of 0 copies nothing, so the 0xEE filler survives.
    CHECK(IDirectInputDeviceA_GetDeviceState(device, 0, state) == 0);
    CHECK(state[0] == 0xEE);
    // 0x49 bytes cover indices 0 to 0x48, so 0x48 is copied and 0x49 keeps its filler.
    CHECK(IDirectInputDeviceA_GetDeviceState(device, 0x49, state) == 0);
    CHECK(state[0x48] == 0x80);
    CHECK(state[0x47] == 0);
    CHECK(state[0x49] == 0xEE);
    // Asking for 300 bytes copies only the 256-byte table; state[256] onward stays 0xEE.
    CHECK(IDirectInputDeviceA_GetDeviceState(device, 300, state) == 0);
    CHECK(memcmp(state, G_BKEYSTATE, 256) == 0);
    CHECK(state[256] == 0xEE);
    // The key table is shared, so it is cleared for the tests that follow.
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
}

TEST_CASE("every stub waits for one character and reports success, writing nothing") {
    const int STUBS = 16;
    int fds[2];
    REQUIRE(pipe(fds) == 0);
    // 19 characters: one per stub for the 16 calls below and Initialize, then "ND" left for the
    // check at the end.
    const char input[] = "abcdefghijklmnopEND";
    REQUIRE(write(fds[1], input, sizeof input - 1) == ssize_t(sizeof input - 1));
    close(fds[1]);
    int saved_stdin = dup(0);
    // stdin is switched to the pipe for the test; the saved descriptor puts it back afterwards.
    dup2(fds[0], 0);
    close(fds[0]);
    // clearerr drops any end-of-file state stdin carries from earlier, so the stubs can read the
    // pipe.
    clearerr(stdin);

    DIDEVICE* dev = fresh_keyboard();
    DIOBJECT* di = &g_tDInput;
    GUESTPTR<void> out = reinterpret_cast<void*>(0x77);
    DWORD count = 5;
    uint8_t buffer[64];
    memset(buffer, 0x33, sizeof buffer);
    std::string text = capture_stdout([&] {
        // A braced initializer list is evaluated left to right, so the stubs consume "a" to "p" in
        // this order.
        HRESULT results[STUBS] = {
            IDirectInputA_QueryInterface(di, &GUID_SysMouse, &out),
            IDirectInputA_AddRef(di),
            IDirectInputA_GetDeviceStatus(di, &GUID_SysKeyboard),
            IDirectInputA_RunControlPanel(di, nullptr, 0),
            IDirectInputA_Initialize(di, nullptr, 0x500),
            IDirectInputDeviceA_QueryInterface(dev, &GUID_SysMouse, &out),
            IDirectInputDeviceA_AddRef(dev),
            IDirectInputDeviceA_GetCapabilities(dev, buffer),
            IDirectInputDeviceA_EnumObjects(dev, nullptr, nullptr, 0),
            IDirectInputDeviceA_GetProperty(dev, &GUID_SysMouse, buffer),
            IDirectInputDeviceA_SetProperty(dev, &GUID_SysMouse, buffer),
            IDirectInputDeviceA_GetDeviceData(dev, 16, buffer, &count, 0),
            IDirectInputDeviceA_SetEventNotification(dev, nullptr),
            IDirectInputDeviceA_GetObjectInfo(dev, buffer, 0, 0),
            IDirectInputDeviceA_GetDeviceInfo(dev, buffer),
            IDirectInputDeviceA_RunControlPanel(dev, nullptr, 0),
        };
        for (HRESULT hr : results) CHECK(hr == 0);
        CHECK(IDirectInputDeviceA_Initialize(dev, nullptr, 0x500, &GUID_SysKeyboard) == 0);
    });
    char rest[8] = {0};
    CHECK(fgets(rest, sizeof rest, stdin) != nullptr);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    clearerr(stdin);
    // Leftover "ND" proves that each stub read exactly one character and no more.
    CHECK(std::string(rest) == "ND");  // 17 stubs took "a" to "p" and "E"
    CHECK(text.empty());
    // No stub writes its out parameters: the sentinel, the count of 5 and the 0x33 buffer are all
    // intact.
    CHECK(out.address == 0x77);
    CHECK(count == 5);
    for (uint8_t b : buffer) CHECK(b == 0x33);
}

TEST_CASE("key events mark both codes a scan code stands for") {
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
    struct Event {
        uint32_t kind, code;
    };
    // Up arrow: press, repeats, mouse and focus-gained noise, release.
    const Event up_then_noise[] = {{1, 0x48}, {3, 0x48}, {3, 0x48}, {4, 0}, {5, 1}, {11, 0}, {14, 0}};
    // Every kind here returns true, even those that change no key.
    for (const Event& e : up_then_noise) CHECK(APPLYINPUTEVENT(e.kind, e.code));
    // Only the pressed code and its twin, code + 0x80 (here 0x48 and 0xC8), read down.
    for (int i = 0; i < 256; i++) CHECK(G_BKEYSTATE[i] == ((i == 0x48 || i == 0xC8) ? 0x80 : 0));
    CHECK(APPLYINPUTEVENT(2, 0x48));
    for (int i = 0; i < 256; i++) CHECK(G_BKEYSTATE[i] == 0);

    struct Pair {
        uint32_t code, twin;
    };
    // Each twin is the code with 0x80 added, including 0x00, whose twin is 0x80.
    const Pair pairs[] = {{0x1C, 0x9C}, {0x1D, 0x9D}, {0x38, 0xB8}, {0x4B, 0xCB}, {0x4D, 0xCD},
                          {0x50, 0xD0}, {0x52, 0xD2}, {0x53, 0xD3}, {0x1E, 0x9E}, {0x00, 0x80}};
    for (const Pair& p : pairs) {
        CHECK(APPLYINPUTEVENT(1, p.code));
        CHECK(G_BKEYSTATE[p.code] == 0x80);
        CHECK(G_BKEYSTATE[p.twin] == 0x80);
    }
    // A press and a release taken in one pump leave the key up.
    CHECK(APPLYINPUTEVENT(1, 0x01));
    CHECK(APPLYINPUTEVENT(2, 0x01));
    // G_BKEYSTATE holds only keys held now, so after the release both the code and its twin read
    // 0.
    CHECK(G_BKEYSTATE[0x01] == 0);
    CHECK(G_BKEYSTATE[0x81] == 0);
    // Kind 13 is answered with false, unlike the kinds above.
    CHECK_FALSE(APPLYINPUTEVENT(13, 0));
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
}

TEST_CASE("losing the focus releases every key, a held key reads down again at its next press") {
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
    const uint32_t held[] = {0x48, 0x4D, 0x1D, 0x00};
    for (uint32_t code : held) CHECK(APPLYINPUTEVENT(1, code));
    // Losing the focus (kind 12) clears every key still held, including twins.
    CHECK(APPLYINPUTEVENT(12, 0));
    for (int i = 0; i < 256; i++) CHECK(G_BKEYSTATE[i] == 0);
    CHECK(APPLYINPUTEVENT(11, 0));  // the focus comes back: nothing reads down yet
    for (int i = 0; i < 256; i++) CHECK(G_BKEYSTATE[i] == 0);
    CHECK(APPLYINPUTEVENT(1, 0x48));
    // After the focus returns, a key reads down again only at its next press.
    for (int i = 0; i < 256; i++) CHECK(G_BKEYSTATE[i] == ((i == 0x48 || i == 0xC8) ? 0x80 : 0));
    memset(G_BKEYSTATE, 0, sizeof G_BKEYSTATE);
}

TEST_CASE("a press released before the guest's read reads down at that read, once") {
    // Events (press, release, focus lost) and the guest's reads with what they must show of
    // the key (and of the key `with`, if any) and their extended twins, in order.
    enum Op { PRESS = 1, RELEASE = 2, FOCUS_LOST = 12, READ_DOWN = 100, READ_UP };
    struct Step {
        Op op;
        uint32_t code;
        // A second key to check alongside code; -1 matches no index.
        int with = -1;
    };
    struct Case {
        const char* name;
        // Unlisted steps are zero-initialized, and an op of 0 ends the case.
        Step steps[8];
    };
    const Case cases[] = {
        {"a tap between two reads", {{PRESS, 0x1C}, {RELEASE, 0x1C}, {READ_DOWN, 0x1C}, {READ_UP, 0x1C}}},
        {"two taps between two reads", {{PRESS, 0x48}, {RELEASE, 0x48}, {PRESS, 0x48}, {RELEASE, 0x48},
                                        {READ_DOWN, 0x48}, {READ_UP, 0x48}}},
        {"a held key", {{PRESS, 0x4B}, {READ_DOWN, 0x4B}, {READ_DOWN, 0x4B}, {RELEASE, 0x4B}, {READ_UP, 0x4B}}},
        {"a release after a read", {{PRESS, 0x01}, {READ_DOWN, 0x01}, {RELEASE, 0x01}, {READ_UP, 0x01}}},
        {"a tap before the focus is lost", {{PRESS, 0x39}, {RELEASE, 0x39}, {FOCUS_LOST, 0}, {READ_UP, 0x39}}},
        {"a held key when the focus is lost", {{PRESS, 0x50}, {FOCUS_LOST, 0}, {READ_UP, 0x50}}},
        {"a chord let go before the read", {{PRESS, 0x38}, {READ_DOWN, 0x38}, {PRESS, 0x1F}, {RELEASE, 0x1F},
                                            {RELEASE, 0x38}, {READ_DOWN, 0x38, 0x1F}, {READ_UP, 0x38}}},
        {"a key let go before the next is pressed", {{PRESS, 0x38}, {READ_DOWN, 0x38}, {RELEASE, 0x38},
                                                     {PRESS, 0x1F}, {RELEASE, 0x1F}, {READ_DOWN, 0x1F}}},
    };
    DIDEVICE* device = fresh_keyboard();
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // Each case starts by losing the focus, which clears the held and pending keys a previous
        // case left.
        APPLYINPUTEVENT(FOCUS_LOST, 0);
        for (const Step& step : c.steps) {
            if (step.op == 0) break;
            if (step.op < READ_DOWN) {
                CHECK(APPLYINPUTEVENT(step.op, step.code));
                continue;
            }
            uint8_t state[256];
            REQUIRE(IDirectInputDeviceA_GetDeviceState(device, sizeof state, state) == 0);
            uint8_t expected = step.op == READ_DOWN ? 0x80 : 0;
            for (int i = 0; i < 256; i++) {
                // Masking with 0x7F makes a code match itself and its twin; for 0x1C, indices 0x1C
                // and 0x9C are expected and every other byte must be 0.
                bool named = (i & 0x7F) == int(step.code) || (i & 0x7F) == step.with;
                CHECK(state[i] == (named ? expected : 0));
            }
        }
    }
    APPLYINPUTEVENT(FOCUS_LOST, 0);
}

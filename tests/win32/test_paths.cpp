#include <doctest/doctest.h>

#include <string>

#include "tests/unit/capture.h"
#include "tests/win32/tree.h"
#include "win32/paths.h"

namespace {
struct Resolution {
    std::string path;
    std::string output;
};

Resolution resolve(const char* guest_path) {
    Resolution r;
    r.output = capture_stdout([&] { r.path = RESOLVEFILENAME(guest_path); });
    return r;
}
}  // namespace

TEST_CASE("guest paths resolve component by component under four letter-case variants") {
    ScratchTree tree("vantor-paths");
    tree.file("data/tracks/T1.BIN");
    tree.file("readme.txt");
    tree.directory("SAVE");
    tree.file("upper/DATA/a");  // both DATA and data: the upper-case variant is tried first
    tree.file("upper/data/b");
    tree.file("lower/data/a");  // both data and Data: the lower-case variant is tried first
    tree.file("lower/Data/b");
    tree.file("caps/Data/b");
    tree.file("C:/GAME/X");
    tree.file("c:/GAME/X");
    tree.file("\xC9tape.dat");  // a byte outside the ASCII letters
    const std::string root = tree.root.string();

    struct Case {
        std::string guest;
        std::string host;
    };
    const Case cases[] = {
        {"DATA\\TRACKS\\T1.BIN", "data/tracks/T1.BIN"},
        {"Data/Tracks\\t1.bin", "data/tracks/T1.BIN"},
        {"readme.txt", "readme.txt"},                       // exists as written: unchanged
        {"UPPER\\Data\\a", "upper/DATA/a"},                 // as written, then upper case
        {"LOWER\\dATA\\a", "lower/data/a"},                 // then lower case
        {"CAPS\\DATA\\b", "caps/Data/b"},                   // and capitalised last
        {"save\\", "SAVE/"},                                 // a trailing separator: an empty file name
        {"DATA\\\\TRACKS\\T1.BIN", "data//tracks/T1.BIN"},  // an empty component changes nothing
        {"C:\\GAME\\X", "C:/GAME/X"},                       // the drive stays as a directory name
        {"\xC9TAPE.DAT", "\xC9tape.dat"},                   // found as capitalised; the byte unchanged
        // Absolute paths start at the host's root: /TMP and /Tmp fail, /tmp exists.
        {"\\TMP\\" + tree.root.filename().string() + "\\DATA\\TRACKS\\T1.BIN", root + "/data/tracks/T1.BIN"},
    };
    for (const Case& c : cases) {
        Resolution r = resolve(c.guest.c_str());
        CHECK_MESSAGE(r.path == c.host, c.guest);
        CHECK_MESSAGE(r.output == "", c.guest);
    }
    CHECK(resolve(nullptr).path == "");
}

TEST_CASE("a missing component stops the resolution with a message") {
    ScratchTree tree("vantor-missing");
    tree.directory("data");
    tree.directory("SAVE");
    tree.directory("c:/GAME");
    tree.file("a:b/C");

    struct Case {
        const char* guest;
        const char* host;
        const char* output;
    };
    const Case cases[] = {
        // The rest of the path stays exactly as the guest wrote it, separators included.
        {"Data\\Missing\\X.DAT", "data/Missing\\X.DAT", "Failed to find PATH 'data/Missing'\n"},
        {"Data\\MISSING\\Y\\Z.DAT", "data/Missing\\Y\\Z.DAT", ""},  // same prefix: reported once
        {"data\\other\\X.DAT", "data/Other\\X.DAT", "Failed to find PATH 'data/Other'\n"},
        {"Data\\Missing\\X.DAT", "data/Missing\\X.DAT", "Failed to find PATH 'data/Missing'\n"},
        // A missing file name is reported every time, in its capitalised form.
        {"SAVE\\NEW.DAT", "SAVE/New.dat", "Failed to find FILE 'SAVE/New.dat'\n"},
        {"SAVE\\NEW.DAT", "SAVE/New.dat", "Failed to find FILE 'SAVE/New.dat'\n"},
        {"NEW.DAT", "New.dat", "Failed to find FILE 'New.dat'\n"},
        // The drive is never tested as c:; GAME is looked for inside a directory C:.
        {"C:\\GAME\\X", "C:/Game\\X", "Failed to find PATH 'C:/Game'\n"},
        // A first component with a colon stays untested, not resolved to a:b.
        {"A:B\\C", "A:B/C", "Failed to find FILE 'A:B/C'\n"},
        // Bytes outside the ASCII letters keep their values in every variant.
        {"\xC9\xC0\xE9.DAT", "\xC9\xC0\xE9.dat", "Failed to find FILE '\xC9\xC0\xE9.dat'\n"},
    };
    for (const Case& c : cases) {
        Resolution r = resolve(c.guest);
        CHECK_MESSAGE(r.path == c.host, c.guest);
        CHECK_MESSAGE(r.output == c.output, c.guest);
    }
}

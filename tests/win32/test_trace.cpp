/*
 * Tests the trace helpers. FILE_POSITION_IN_PATH gives the 1-based position where the main file's
 * name starts in its path, and MODULE_NAME drops that many characters minus one and the extension
 * from another module's path. TRACE_FAILURE_AT prints through the global IFILEPOSONPATH.
 * TRACE_CALL formats into the shared ZBUFFER of ZBUFFER_SIZE bytes and writes one whole line even
 * when threads trace at once. RECORD_STOP writes only the first line of a message, capped in
 * length, to the file named by VANTOR_STOP_FILE, and only if that file already exists.
 */
#include <doctest/doctest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/unit/capture.h"
#include "win32/trace.h"

TEST_CASE("the module name drops the shared directory prefix and the extension") {
    struct Case {
        const char* main_path;
        const char* module_path;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/me/src/platform.cpp", "/home/me/src/dinput/IDirectInput.cpp", "dinput/IDirectInput"},
        {"platform.cpp", "dinput/IDirectInput.cpp", "dinput/IDirectInput"},
        {"../platform.cpp", "../dinput/IDirectInput.cpp", "dinput/IDirectInput"},
        {"/build/v1.2/platform.cpp", "/build/v1.2/ddraw/surface.cpp", "ddraw/surface"},
        {"/a/platform.cpp", "/a/Makefile", "Makefile"},
        {"/a/platform.cpp", "/a/d.x/noext", "d.x/noext"},
    };
    for (const Case& c : cases) {
        char out[64];
        // For "/home/me/src/platform.cpp" the name starts at position 14, so the first 13
        // characters, "/home/me/src/", are cut from the module path. Only the last component's
        // extension goes, so "d.x/noext" keeps its dot.
        int pos = FILE_POSITION_IN_PATH(c.main_path);
        CHECK_MESSAGE(std::string(MODULE_NAME(c.module_path, pos, out, sizeof out)) == c.expected, c.module_path);
    }
}

TEST_CASE("the file position is 1-based and 1 for a bare name") {
    CHECK(FILE_POSITION_IN_PATH("platform.cpp") == 1);
    CHECK(FILE_POSITION_IN_PATH("/a/b/platform.cpp") == 6);
    CHECK(FILE_POSITION_IN_PATH("../platform.cpp") == 4);
}

TEST_CASE("a failure line names the module, line, method and the result as a signed number") {
    // IFILEPOSONPATH is global and other traces read it, so it is saved here and restored after
    // the capture.
    int saved = IFILEPOSONPATH;
    IFILEPOSONPATH = FILE_POSITION_IN_PATH("/src/platform.cpp");
    std::string out = capture_stdout([] {
        // The result is printed as a signed 32-bit number: 0x80004002 prints as -2147467262.
        TRACE_FAILURE_AT("/src/dinput/IDirectInput.cpp", 521, "IDirectInputA_CreateDevice", int32_t(0x80004002));
        TRACE_FAILURE_AT("/src/dinput/IDirectInput.cpp", 7, "IDirectInputDeviceA_SetDataFormat", int32_t(0x80070057));
    });
    IFILEPOSONPATH = saved;
    CHECK(out ==
          "FAILED: dinput/IDirectInput:521 IDirectInputA_CreateDevice() -> -2147467262\n"
          "FAILED: dinput/IDirectInput:7 IDirectInputDeviceA_SetDataFormat() -> -2147024809\n");
}

TEST_CASE("a trace line prints its arguments with the conversions' own texts") {
    std::string out = capture_stdout([] {
        TRACE_CALL("%s( hKey=%p )", "RegCloseKey", static_cast<void*>(nullptr));
        TRACE_CALL("%s(Thread=%X)", "CreateThread", 0xABCDEF01u);
    });
    CHECK(out == "RegCloseKey( hKey=(nil) )\nCreateThread(Thread=ABCDEF01)\n");
}

TEST_CASE("a trace line longer than the buffer is cut, never written past it") {
    std::string huge(200000, 'x');
    std::string out = capture_stdout([&] { TRACE_CALL("%s(Name='%s')", "CreateFileA", huge.c_str()); });
    // The cut line holds ZBUFFER_SIZE - 2 characters of text plus the line feed, leaving the last
    // buffer byte for the terminator.
    REQUIRE(out.size() == ZBUFFER_SIZE - 1);  // the cut text and its line feed
    CHECK(out.compare(0, 19, "CreateFileA(Name='x") == 0);
    CHECK(out.back() == '\n');
    CHECK(out.find('\n') == out.size() - 1);
    // The buffer is still a valid string of the cut length afterwards.
    CHECK(strlen(ZBUFFER) == ZBUFFER_SIZE - 2);
}

static void* trace_many(void* arg) {
    long id = reinterpret_cast<long>(arg);
    // Each line carries its thread number and counter, so a line spliced from two threads would
    // fail to parse or would not end in " end".
    for (int i = 0; i < 2000; i++) TRACE_CALL("%s( This=%p ) thread %ld line %d end", "IDirectSound_Release", arg, id, i);
    return nullptr;
}

TEST_CASE("lines traced by several threads at once come out whole") {
    std::string out = capture_stdout([] {
        pthread_t threads[4];
        for (long t = 0; t < 4; t++) pthread_create(&threads[t], nullptr, trace_many, reinterpret_cast<void*>(t + 1));
        for (pthread_t th : threads) pthread_join(th, nullptr);
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        count++;
        long id, n;
        void* p;
        int fields = sscanf(line.c_str(), "IDirectSound_Release( This=%p ) thread %ld line %ld end", &p, &id, &n);
        CHECK_MESSAGE(fields == 3, line);
        // The line must end right after " end", so no part of another line is attached to it.
        CHECK(line.size() == line.find(" end") + 4);
    }
    // 4 threads each trace 2000 lines, giving 8000.
    CHECK(count == 8000);
}

TEST_CASE("the stop line goes to the launcher's file: its first line only, and never to a file it did not make") {
    char dir[] = "/tmp/stopline.XXXXXX";
    REQUIRE(mkdtemp(dir) != nullptr);
    const std::string made = std::string(dir) + "/made", absent = std::string(dir) + "/absent";
    FILE* f = fopen(made.c_str(), "w");
    REQUIRE(f != nullptr);
    fputs("an older, longer line that must not remain", f);
    fclose(f);
    auto contents = [](const std::string& path) {
        std::string text;
        if (FILE* in = fopen(path.c_str(), "r")) {
            char buffer[2048];
            // Reads at most 2048 bytes, which is more than the 1024 the stop line is cut to, so a
            // longer write would still show.
            text.assign(buffer, fread(buffer, 1, sizeof buffer, in));
            fclose(in);
        }
        return text;
    };

    setenv("VANTOR_STOP_FILE", made.c_str(), 1);
    // Only the text before the first line feed is kept, and the older, longer content is gone, so
    // the file is rewritten from its start.
    RECORD_STOP("error: section 'a\nb' lies outside the file\n");
    CHECK(contents(made) == "error: section 'a");
    // 3000 characters are cut to 1024.
    RECORD_STOP(std::string(3000, 'x').c_str());
    CHECK(contents(made) == std::string(1024, 'x'));

    setenv("VANTOR_STOP_FILE", absent.c_str(), 1);
    RECORD_STOP("MessageBoxA: Vantor Cup: Disk full");
    // A path that does not exist yet is never created.
    CHECK(access(absent.c_str(), F_OK) != 0);
    unsetenv("VANTOR_STOP_FILE");
    // With the variable unset, the call must return without writing any file.
    RECORD_STOP("nothing to write to");
    remove(made.c_str());
    rmdir(dir);
}

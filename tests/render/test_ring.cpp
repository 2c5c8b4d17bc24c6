// The render command ring: posting, the interpreter, the failure messages and the hand-over
// to the render thread, driven with recorded handlers where no GL is needed.
#include <doctest/doctest.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/ring.h"
#include "ground/process.h"
#include "tests/render/child.h"
#include "tests/unit/capture.h"

namespace {

// One record per handler call: the opcode, its three operands and the thread it ran on, so the
// tests can check order, operand values and which thread executed each command.
struct Executed {
    int8_t opcode;
    uint32_t p1, p2, p3;
    uintptr_t thread;
};

// Guards executed because, in the last test, the render thread appends while the test thread
// reads.
std::mutex executed_lock;
std::vector<Executed> executed;

// Stands in for every opcode's handler; it keeps the operands exactly as they were in the slot, so
// a test can tell which ones a post wrote.
void record(const RENDERCMD& c) {
    std::lock_guard<std::mutex> guard(executed_lock);
    executed.push_back(Executed{c.opcode, c.P1, c.P2, c.P3, THREADID()});
}

// Copies the opcodes under the lock, so comparing them never races with a handler still appending.
std::vector<int> executed_opcodes() {
    std::lock_guard<std::mutex> guard(executed_lock);
    std::vector<int> opcodes;
    for (const Executed& e : executed) opcodes.push_back(e.opcode);
    return opcodes;
}

// Empties the ring: claim counter, read counter, pending count, idle counter and every slot. Tests
// that run in a child call it directly, because they install no RecordedRing.
void reset_ring() {
    G_FXBUFFERWRITE = 0;
    G_FXBUFFERREAD = 0;
    G_FXCNT = 0;
    IWAIT = 0;
    memset(G_AMTENTRY, 0, sizeof G_AMTENTRY);
}

// Every opcode runs the recorder instead of its handler while this lives.
struct RecordedRing {
    // A copy of table entries 0 to CMD_LAST, restored by the destructor, so the real handlers come
    // back even when a CHECK fails midway.
    RENDERCMDKIND saved[CMD_LAST + 1];
    RecordedRing() {
        memcpy(saved, CMDTABLE, sizeof saved);
        // Only execute is replaced; sync and name stay, so synchronous posts still take the mutex
        // and messages still use the opcode's name. Entry 0 is left as it is.
        for (int op = 1; op <= CMD_LAST; op++) CMDTABLE[op].execute = record;
        reset_ring();
        executed.clear();
    }
    ~RecordedRing() {
        memcpy(CMDTABLE, saved, sizeof saved);
        reset_ring();
    }
};

// Publishes a command the way a producer does, without running the interpreter.
void publish(int8_t opcode, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    // fetch_add hands back the claim before the increment, and the modulo maps the running counter
    // onto a slot, so a claim of 1025 lands in slot 1 of the 1024-slot ring.
    RENDERCMD& slot = G_AMTENTRY[G_FXBUFFERWRITE.fetch_add(1) % RING_SIZE];
    // The braces fill P1, P2, P3, then the opcode, matching the layout that the posting test
    // expects.
    slot = RENDERCMD{p1, p2, p3, opcode};
    // The range check keeps bad opcodes (0, -1, -128 in a later test) from indexing outside
    // CMDTABLE. Synchronous commands lock the mutex that the interpreter releases once they have
    // run.
    if (opcode >= 1 && opcode <= CMD_LAST && CMDTABLE[opcode].sync) LOCKMUTEX(G_FXSYNCMUTEX);
    // The count goes up only after the slot is filled, so the interpreter never sees a
    // half-written command.
    G_FXCNT++;
}

}  // namespace

TEST_CASE("the opcode table: synchronous commands are those whose operands point into the producer's memory") {
    const int sync[] = {CMD_SCREENRES, CMD_PRESENT, CMD_IMAGECREATE, CMD_FOGFV, CMD_MATERIALFV, CMD_MATERIALIV,
                        CMD_GENTEXTURES, CMD_DELETETEXTURES, CMD_UPDATETEXTURE8, CMD_UPDATETEXTURE16,
                        CMD_DRAWPRIMITIVES};
    int sync_count = 0;
    for (int op = 1; op <= CMD_LAST; op++) sync_count += CMDTABLE[op].sync;
    // Eleven is the length of the list above, so this check and the one below together leave no
    // other opcode marked synchronous.
    CHECK(sync_count == 11);
    for (int op : sync) CHECK_MESSAGE(CMDTABLE[op].sync, CMDTABLE[op].name);
}

// PROCESSCMD returns 1 when it ran a present and 0 when it drained the ring without one.
TEST_CASE("one pending command is executed and the ring is empty again") {
    RecordedRing ring;
    CHECK(PROCESSCMD() == 0);  // empty: nothing happens
    CHECK(executed.empty());
    publish(CMD_ENABLE, 0x0BE2);
    CHECK(PROCESSCMD() == 0);
    CHECK(G_FXCNT == 0);
    publish(CMD_PRESENT);
    CHECK(PROCESSCMD() == 1);
    CHECK(G_FXCNT == 0);
    CHECK(executed_opcodes() == std::vector<int>{CMD_ENABLE, CMD_PRESENT});
    // The operand reaches the handler unchanged.
    CHECK(executed[0].p1 == 0x0BE2);
}

TEST_CASE("the interpreter stops right after a present, even with commands pending") {
    RecordedRing ring;
    publish(CMD_ENABLE, 1);
    publish(CMD_PRESENT);
    publish(CMD_DISABLE, 2);
    publish(CMD_FLUSH);
    CHECK(PROCESSCMD() == 1);
    CHECK(executed_opcodes() == std::vector<int>{CMD_ENABLE, CMD_PRESENT});
    // The disable and the flush are still pending after the stop.
    CHECK(G_FXCNT == 2);
    CHECK(PROCESSCMD() == 0);
    CHECK(executed_opcodes() == std::vector<int>{CMD_ENABLE, CMD_PRESENT, CMD_DISABLE, CMD_FLUSH});
    CHECK(G_FXCNT == 0);
    // Four commands read over two calls.
    CHECK(G_FXBUFFERREAD == 4);
}

TEST_CASE("slot 1023 is followed by slot 0 for claims and for execution") {
    RecordedRing ring;
    // Both counters start at 1022, so three posts use slots 1022, 1023 and then 0. With no render
    // thread, each POSTCMD runs the command at once.
    G_FXBUFFERWRITE = 1022;
    G_FXBUFFERREAD = 1022;
    POSTCMD(CMD_ENABLE, 10);
    POSTCMD(CMD_ENABLE, 11);
    POSTCMD(CMD_ENABLE, 12);
    CHECK(G_AMTENTRY[1022].P1 == 10);
    CHECK(G_AMTENTRY[1023].P1 == 11);
    CHECK(G_AMTENTRY[0].P1 == 12);
    // The read index wraps at the ring size while the claim counter keeps counting to 1025.
    CHECK(G_FXBUFFERREAD == 1);
    CHECK(G_FXBUFFERWRITE == 1025u);

    // The claim counter's own 32-bit wrap lands on slot 0 as well.
    G_FXBUFFERWRITE = 0xFFFFFFFFu;
    // 0xFFFFFFFF % 1024 is 1023, so the read index starts there; the next claim wraps the 32-bit
    // counter to 0, which is slot 0.
    G_FXBUFFERREAD = 1023;
    POSTCMD(CMD_DISABLE, 20);
    POSTCMD(CMD_DISABLE, 21);
    CHECK(G_AMTENTRY[1023].P1 == 20);
    CHECK(G_AMTENTRY[0].P1 == 21);
    CHECK(G_FXBUFFERREAD == 1);
    // Three commands from the first part and two from the second.
    CHECK(executed.size() == 5);
    CHECK(executed[4].p1 == 21);
}

TEST_CASE("posting writes the operands the opcode uses, the opcode last, and leaves the rest") {
    struct Case {
        int8_t opcode;
        bool p1, p2, p3;
    };
    const Case cases[] = {
        {CMD_ENABLE, true, false, false},      {CMD_HINT, false, true, true},
        {CMD_FOGI, false, true, true},         {CMD_TEXENVI, true, true, true},
        {CMD_FLUSH, false, false, false},      {CMD_BLENDFUNC, true, true, false},
        {CMD_SCREENRES, true, true, false},    {CMD_DRAWPRIMITIVES, true, true, false},
        {CMD_IMAGECREATE, true, true, true},   {CMD_PRESENT, false, false, false},
    };
    for (const Case& c : cases) {
        RecordedRing ring;
        // reset_ring put the claim counter at 0, so the post lands in slot 0. The sentinels show
        // which operands the post left untouched.
        G_AMTENTRY[0] = RENDERCMD{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0};
        POSTCMD(c.opcode, 1, 2, 3);
        REQUIRE(executed.size() == 1);
        const Executed& e = executed[0];
        CHECK_MESSAGE(e.opcode == c.opcode, CMDTABLE[c.opcode].name);
        CHECK_MESSAGE(e.p1 == (c.p1 ? 1u : 0xAAAAAAAAu), CMDTABLE[c.opcode].name);
        CHECK_MESSAGE(e.p2 == (c.p2 ? 2u : 0xBBBBBBBBu), CMDTABLE[c.opcode].name);
        CHECK_MESSAGE(e.p3 == (c.p3 ? 3u : 0xCCCCCCCCu), CMDTABLE[c.opcode].name);
    }
}

TEST_CASE("the packed operands put each field where the handlers read it") {
    // The first half goes in the low 16 bits and the second in the high 16 bits; -1 becomes
    // 0xFFFF.
    CHECK(pack_halves(64, 64) == 0x00400040u);
    CHECK(pack_halves(-1, 480) == 0x01E0FFFFu);
    // For example, (140, 16, 1) gives 0x8C in the low 16 bits, 16 in bits 16 to 23 and 1 from bit
    // 24 up.
    CHECK(pack_screenres_p2(4, 8, 1) == 0x01080004u);
    CHECK(pack_screenres_p2(140, 16, 1) == 0x0110008Cu);
    CHECK(pack_imagecreate_p2(100, 50, 16) == ((100u) | (50u << 12) | (16u << 24)));
    // Texture sides beyond 10 bits (the device reports 8192 as the limit) keep every bit.
    CHECK(pack_gentextures_p1(256, 128) == (256u | (128u << 16)));
    // 8192 shifted by 16 sets bit 29, which must survive the packing.
    CHECK(pack_gentextures_p1(1024, 8192) == (1024u | (8192u << 16)));
    CHECK(pack_gentextures_p3(16, 1) == (16u | (1u << 8)));
    CHECK(pack_drawprimitives_p1(4, 1, 3) == (4u | (1u << 8) | (3u << 16)));
}

namespace {
// Atomic flags, so the test thread can poll them while the producer thread sets them.
struct Producer {
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
};

// started is set before the post, so the test knows the thread has reached it; done is set after,
// so while done is false the post is still blocked.
void* post_disable(void* arg) {
    Producer* producer = static_cast<Producer*>(arg);
    producer->started = true;
    POSTCMD(CMD_DISABLE, 99);
    producer->done = true;
    return nullptr;
}
}  // namespace

TEST_CASE("a producer that finds 1023 commands pending waits until one has been executed") {
    RecordedRing ring;
    // 1022 pending: the next post goes through at once.
    for (int i = 0; i < 1022; i++) publish(CMD_ENABLE, i);
    // 1022 pending plus this flush makes 1023, and the post then drains them all itself.
    POSTCMD(CMD_FLUSH);
    CHECK(executed.size() == 1023);
    CHECK(G_FXCNT == 0);

    executed.clear();
    // The present goes first, so the PROCESSCMD below stops after executing exactly one command.
    publish(CMD_PRESENT);
    for (int i = 0; i < 1022; i++) publish(CMD_ENABLE, i);
    REQUIRE(G_FXCNT == 1023);
    uint32_t claimed = G_FXBUFFERWRITE;
    Producer producer;
    pthread_t thread;
    pthread_create(&thread, nullptr, post_disable, &producer);
    while (!producer.started) SLEEPMS(1);
    // The extra 100 ms gives the producer time to get past the full check if it wrongly did not
    // wait.
    SLEEPMS(100);
    CHECK_FALSE(producer.done);
    // An unchanged claim counter shows the producer waits before it claims a slot.
    CHECK(G_FXBUFFERWRITE == claimed);  // no slot claimed while the ring is full

    CHECK(PROCESSCMD() == 1);  // the present: 1022 left, the producer goes on
    // Nothing else runs the interpreter before the join, so the producer's own post executes the
    // 1022 enables and its disable.
    pthread_join(thread, nullptr);
    CHECK(producer.done);
    std::vector<int> opcodes = executed_opcodes();
    REQUIRE(opcodes.size() == 1024);
    CHECK(opcodes.front() == CMD_PRESENT);
    CHECK(opcodes.back() == CMD_DISABLE);
    CHECK(executed.back().p1 == 99);
    CHECK(G_FXCNT == 0);
}

TEST_CASE("the render thread spins, then backs off slowly, and starts again from zero after work") {
    RecordedRing ring;
    // Idle passes 1 to 9999 only spin and return 0.
    for (int i = 1; i < 10000; i++) REQUIRE(RENDERTHREAD_PASS() == 0);
    CHECK(RENDERTHREAD_PASS() == 1);  // the 10,000th idle pass
    // The counter is jumped forward instead of looping; the next two passes return 2 and 3, deeper
    // levels of back-off.
    IWAIT = 29998;
    CHECK(RENDERTHREAD_PASS() == 2);
    CHECK(RENDERTHREAD_PASS() == 3);
    // A command ends the idle period.
    publish(CMD_ENABLE, 5);
    // A pass that finds work returns 0 and sets the idle counter back to 0.
    CHECK(RENDERTHREAD_PASS() == 0);
    CHECK(IWAIT == 0);
    CHECK(executed.size() == 1);
    // After a present with commands still pending, the next pass executes them.
    publish(CMD_PRESENT);
    publish(CMD_DISABLE, 6);
    // The first pass stops after the present with one command left; the second pass executes it.
    CHECK(RENDERTHREAD_PASS() == 0);
    CHECK(G_FXCNT == 1);
    CHECK(RENDERTHREAD_PASS() == 0);
    CHECK(G_FXCNT == 0);
    CHECK(executed_opcodes() == std::vector<int>{CMD_ENABLE, CMD_PRESENT, CMD_DISABLE});
    CHECK(RENDERTHREAD_PASS() == 0);
    // An idle pass after work counts from 1 again.
    CHECK(IWAIT == 1);
}

TEST_CASE("an opcode outside 1 to 24 stops the program naming it as a signed number") {
    const int8_t opcodes[] = {0, 25, 127, -1, -128};
    const char* expected[] = {"BAD COMMAND: 0\n", "BAD COMMAND: 25\n", "BAD COMMAND: 127\n", "BAD COMMAND: -1\n",
                              "BAD COMMAND: -128\n"};
    for (int i = 0; i < 5; i++) {
        // A bad command ends the process, so it runs in a child. The absence of "returned" in the
        // output shows PROCESSCMD never came back.
        ChildResult result = run_in_child([&] {
            reset_ring();
            // publish rather than POSTCMD, so an out-of-range opcode reaches only the interpreter.
            publish(opcodes[i]);
            PROCESSCMD();
            printf("returned\n");
        });
        CHECK(result.output == expected[i]);
        CHECK(result.status == 1);
    }
}

TEST_CASE("the commands that are not supported stop the program with their own text") {
    struct Case {
        int8_t opcode;
        uint32_t p1;
        const char* output;
    };
    const Case cases[] = {
        {CMD_UPDATETEXTURE8, 0, "Updating texture 8bpp not supported yet?\n"},
        {CMD_SETCURRENT, 0, "SetCurrent not supported\n"},
        {CMD_DELETETEXTURES, 2, "fxdeletetextures more than one?\\n"},
    };
    for (const Case& c : cases) {
        ChildResult result = run_in_child([&] {
            reset_ring();
            // Static, so the names stay valid inside the child; P2 carries their address, and P1
            // of 2 asks for two deletions.
            static uint32_t names[2] = {1, 2};
            POSTCMD(c.opcode, c.p1, uint32_t(uintptr_t(names)), 0);
            printf("returned\n");
        });
        CHECK(result.output == c.output);
        CHECK(result.status == 1);
    }
}

TEST_CASE("a command whose subsystem registered no handler stops naming it, and runs the one registered") {
    ChildResult unregistered = run_in_child([] {
        reset_ring();
        // Clearing the handler for CMD_DRAWPRIMITIVES turns its post into the message below.
        SET_RENDER_HANDLER(CMD_DRAWPRIMITIVES, nullptr);
        POSTCMD(CMD_DRAWPRIMITIVES, pack_drawprimitives_p1(6, 1, 3), 0x1000);
        printf("returned\n");
    });
    CHECK(unregistered.output == "CMD_DRAWPRIMITIVES: no handler is registered\n");
    CHECK(unregistered.status == 1);

    ChildResult registered = run_in_child([] {
        reset_ring();
        SET_RENDER_HANDLER(CMD_DRAWPRIMITIVES, record);
        POSTCMD(CMD_DRAWPRIMITIVES, pack_drawprimitives_p1(6, 1, 3), 0x1000);
        printf("executed %d with P2=%#x\n", executed_opcodes().at(0), executed.at(0).p2);
    });
    // 23 is the value of CMD_DRAWPRIMITIVES as printed, and P2 reaches the handler as posted.
    CHECK(registered.output == "executed 23 with P2=0x1000\n");
    CHECK(registered.status == 0);
}

TEST_CASE("a present runs the registered input pump, and none without one") {
    // Static, so the capture-less pump lambda can reach it.
    static std::vector<std::string> order;
    ChildResult result = run_in_child([] {
        reset_ring();
        OGL::SCRPTR = nullptr;  // no frame: the present only pumps and follows the window
        SET_INPUT_PUMP([] {
            order.push_back("pump");
            return int32_t(0);
        });
        POSTCMD(CMD_PRESENT);
        // With the pump cleared, the second present calls nothing, so the count stays at 1.
        SET_INPUT_PUMP(nullptr);
        POSTCMD(CMD_PRESENT);
        printf("%zu pump(s), ring %s\n", order.size(), G_FXCNT.load() == 0 ? "empty" : "not empty");
    });
    CHECK(result.output == "1 pump(s), ring empty\n");
    CHECK(result.status == 0);
}

TEST_CASE("deleting a texture clears its live mark, unbinds it if bound, and reports names not marked") {
    reset_ring();
    uint32_t name = 7;
    // Texture 7 is marked live and is the bound texture.
    GLTEXTURES[7] = 1;
    OGL::LASTBIND = 7;
    std::string out = capture_stdout([&] { POSTCMD(CMD_DELETETEXTURES, 1, uint32_t(uintptr_t(&name))); });
    CHECK(out == "");
    CHECK(GLTEXTURES[7] == 0);
    CHECK(OGL::LASTBIND == 0);

    OGL::LASTBIND = 3;
    // The mark is already cleared, so the same name is reported and the binding to 3 is left
    // alone.
    out = capture_stdout([&] { POSTCMD(CMD_DELETETEXTURES, 1, uint32_t(uintptr_t(&name))); });
    CHECK(out == "Failed to clean up texture 7!!!\n");
    CHECK(OGL::LASTBIND == 3);
    uint32_t beyond = 300;
    // A name of 300 is reported in the same way.
    out = capture_stdout([&] { POSTCMD(CMD_DELETETEXTURES, 1, uint32_t(uintptr_t(&beyond))); });
    CHECK(out == "Failed to clean up texture 300!!!\n");
    // Restores the binding for later tests.
    OGL::LASTBIND = 0;
    CHECK(G_FXCNT == 0);
}

TEST_CASE("an image is created through the ring, or null with a message") {
    reset_ring();
    // Starts non-null, so a null after the failing post shows the handler wrote through P1.
    window::Image* image = reinterpret_cast<window::Image*>(1);
    std::string out = capture_stdout(
        [&] { POSTCMD(CMD_IMAGECREATE, uint32_t(uintptr_t(&image)), pack_imagecreate_p2(100, 50, 16), 0); });
    CHECK(out == "");
    REQUIRE(image != nullptr);
    CHECK(image->width == 100);
    CHECK(image->height == 50);
    // 100 pixels of 16 bits need 200 bytes, so the rows are padded to 208.
    CHECK(image->pitch == 208);
    window::image_destroy(image);

    char expected[128];
    // The message gives width, height and depth, then the address of the pointer that P1 carried.
    snprintf(expected, sizeof expected, "Failed to allocate texture image 0x50x16 [%p]\n", static_cast<void*>(&image));
    out = capture_stdout(
        [&] { POSTCMD(CMD_IMAGECREATE, uint32_t(uintptr_t(&image)), pack_imagecreate_p2(0, 50, 16), 0); });
    CHECK(out == expected);
    CHECK(image == nullptr);
    // The mutex was released both times: a third synchronous post does not block.
    POSTCMD(CMD_IMAGECREATE, uint32_t(uintptr_t(&image)), pack_imagecreate_p2(1, 1, 8), 0);
    CHECK(image != nullptr);
    window::image_destroy(image);
}

TEST_CASE("with the render thread running, commands posted elsewhere execute on it, in order") {
    // Runs in a child that ends with _exit, because the started render thread never stops.
    ChildResult result = run_in_child([] {
        RecordedRing ring;
        uintptr_t main_thread = THREADID();
        STARTRENDERTHREAD();
        if (RENDERTID == 0 || RENDERTID == main_thread || !RENDERMUTEX) printf("render thread not recorded\n");
        if (!hands_over_commands()) printf("the main thread does not hand over\n");

        POSTCMD(CMD_ENABLE, 1);
        // The recorder never dereferences the operands, so 2 need not be a real pointer.
        POSTCMD(CMD_IMAGECREATE, 2, 0, 0);  // synchronous: executed when POSTCMD returns
        if (executed_opcodes() != std::vector<int>{CMD_ENABLE, CMD_IMAGECREATE})
            printf("synchronous post returned before its command ran\n");
        // Two synchronous posts in a row: the render thread released the producer's mutex.
        POSTCMD(CMD_PRESENT);
        POSTCMD(CMD_FOGFV, 0, 3, 0);
        POSTCMD(CMD_DISABLE, 4);
        // Waits up to about five seconds for the render thread to drain the ring.
        for (int i = 0; i < 5000 && G_FXCNT.load() != 0; i++) SLEEPMS(1);

        std::vector<int> expected{CMD_ENABLE, CMD_IMAGECREATE, CMD_PRESENT, CMD_FOGFV, CMD_DISABLE};
        if (executed_opcodes() != expected) printf("executed %zu commands\n", executed.size());
        // Each command must have run on the recorded render thread.
        for (const Executed& e : executed)
            if (e.thread != RENDERTID) printf("opcode %d ran on thread %#lx\n", e.opcode, (unsigned long)e.thread);
        printf("done\n");
        fflush(stdout);
        _exit(0);  // the render thread never ends
    });
    CHECK(result.output == "done\n");
    CHECK(result.status == 0);
}

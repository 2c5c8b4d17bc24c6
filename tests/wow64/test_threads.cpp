// Guest code of several threads at once: locked read-modify-write instructions are atomic
// between the threads, a thread that spins in guest code without calling the platform does not
// keep the others out for good, and a thread that leaves its guest code by a fault or a longjmp
// leaves the others free to run theirs. The same cases hold for the native switch and the
// emulator.
#include <doctest/doctest.h>
#include <setjmp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "wow64/arena.h"

namespace {

constexpr uint32_t LEAVE_THUNK = 160;

// How long a case waits for threads that should finish in well under a second.
constexpr auto GIVE_UP = std::chrono::seconds(60);

// A thread running guest code that says when it is done; one that never finishes is left
// behind (detached) so the case can report it instead of hanging.
class GUESTTHREAD {
public:
    template <typename F>
    explicit GUESTTHREAD(F body)
        : done_(std::make_shared<std::atomic<bool>>(false)), thread_([done = done_, body] {
              body();
              guestcpu::THREAD_END();
              *done = true;
          }) {}
    // Waits until the thread finished, or until the deadline; true when it finished.
    bool finish_by(std::chrono::steady_clock::time_point deadline) {
        while (!*done_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!*done_) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }
    ~GUESTTHREAD() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};

uint32_t* arena_word(uint32_t value) {
    auto* word = static_cast<uint32_t*>(arena::ALLOC(sizeof(uint32_t)));
    *word = value;
    return word;
}

// A fault as the handler under test saw it.
struct FAULT {
    int signal;
};

[[noreturn]] void throw_fault(int signal, const guestcpu::GUESTSTATE&) {
    throw FAULT{signal};
}

}  // namespace

TEST_SUITE("guest CPU") {

TEST_CASE("lock incl and lock xadd of several threads on one counter add up exactly") {
    SKIP_WITHOUT_CPU();
    constexpr uint32_t ADDS = 1000000;
    struct CASE {
        const char* what;
        const uint8_t* fn;
        int threads;
    };
    const CASE CASES[] = {
        {"lock incl, 2 threads", add_by_lock_inc, 2},
        {"lock incl, 4 threads", add_by_lock_inc, 4},
        {"lock xadd, 2 threads", add_by_lock_xadd, 2},
        {"lock xadd, 4 threads", add_by_lock_xadd, 4},
    };
    uint32_t* counter = arena_word(0);
    for (const CASE& c : CASES) {
        std::string what = c.what;
        CAPTURE(what);
        *counter = 0;
        std::atomic<int> ready{0};
        std::vector<uint32_t> out_of_order(c.threads, 0);
        std::vector<std::unique_ptr<GUESTTHREAD>> threads;
        for (int t = 0; t < c.threads; t++) {
            threads.emplace_back(new GUESTTHREAD([&, t] {
                // All start their loops together.
                ready++;
                while (ready < c.threads) std::this_thread::yield();
                out_of_order[t] = CALL(c.fn, {LOW(counter), ADDS});
            }));
        }
        auto deadline = std::chrono::steady_clock::now() + GIVE_UP;
        bool finished = true;
        for (auto& thread : threads) finished = thread->finish_by(deadline) && finished;
        REQUIRE(finished);
        CHECK(*counter == ADDS * c.threads);
        // Each thread's xadd results rose one after the other.
        if (c.fn == add_by_lock_xadd)
            for (int t = 0; t < c.threads; t++) CHECK(out_of_order[t] == 0);
    }
    arena::FREE(counter);
}

TEST_CASE("a thread spinning in guest code does not keep another out of its guest code") {
    SKIP_WITHOUT_CPU();
    constexpr uint32_t ADDS = 200000;
    uint32_t* flag = arena_word(0);
    uint32_t* answer = arena_word(0x5EED);
    uint32_t* where = arena_word(LOW(answer));
    uint32_t* counter = arena_word(0);
    std::atomic<bool> spinning{false};
    uint32_t read = 0;
    // The spinner waits in guest code for the flag that only the other thread's guest code
    // raises, after a loop of its own.
    GUESTTHREAD spinner([&] {
        CALL(entry_esp, {0});  // the thread's guest CPU is ready
        spinning = true;
        read = CALL(wait_and_read, {LOW(flag), LOW(where)});
    });
    while (!spinning) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    GUESTTHREAD raiser([&] { CALL(add_then_raise, {LOW(counter), ADDS, LOW(flag)}); });
    auto deadline = std::chrono::steady_clock::now() + GIVE_UP;
    bool raised = raiser.finish_by(deadline);
    CHECK_MESSAGE(raised, "the thread that raises the flag never finished its guest code");
    if (!raised) __atomic_store_n(flag, 1, __ATOMIC_RELEASE);  // lets the spinner go
    CHECK(spinner.finish_by(deadline + std::chrono::seconds(5)));
    CHECK(read == 0x5EED);
    CHECK(*counter == ADDS);
    for (uint32_t* word : {flag, answer, where, counter}) arena::FREE(word);
}

TEST_CASE("a thread that leaves its guest code by a fault or a longjmp leaves the others free to run theirs") {
    SKIP_WITHOUT_CPU();
    static jmp_buf leave;
    enum class LEAVE { FAULT_THROWS, FAULT_NESTED_THROWS, HANDLER_LONGJMPS };
    struct CASE {
        const char* what;
        LEAVE how;
        bool emulated_only;  // with the native switch a fault is a signal: nothing throws
    };
    const CASE CASES[] = {
        {"the fault handler throws", LEAVE::FAULT_THROWS, true},
        {"the fault handler throws from a call nested in a thunk handler", LEAVE::FAULT_NESTED_THROWS, true},
        {"a thunk handler longjmps out (ExitThread)", LEAVE::HANDLER_LONGJMPS, false},
    };
    uint32_t* counter = arena_word(0);
    guestcpu::SET_FAULT_HANDLER(throw_fault);
    for (const CASE& c : CASES) {
        std::string what = c.what;
        CAPTURE(what);
        if (c.emulated_only && guestcpu::CHOSEN() == guestcpu::KIND::NATIVE) {
            MESSAGE(("not for the native switch: " + what));
            continue;
        }
        *counter = 0;
        std::atomic<bool> left{false};
        bool caught = false;
        // The leaving thread stays alive, outside its guest code, while another runs guest code.
        std::atomic<bool> may_end{false};
        GUESTTHREAD leaving([&] {
            switch (c.how) {
            case LEAVE::FAULT_THROWS:
                try {
                    CALL(fault_read, {0x1000});
                } catch (const FAULT&) {
                    caught = true;
                }
                break;
            case LEAVE::FAULT_NESTED_THROWS:
                guestcpu::SET_THUNK_HANDLER(
                    [](uint32_t, const uint32_t* args) -> uint64_t { return CALL(fault_read, {args[0] | 0x1000}); });
                try {
                    CALL(count_calls, {THUNK(LEAVE_THUNK, 4), 3});
                } catch (const FAULT&) {
                    caught = true;
                }
                break;
            case LEAVE::HANDLER_LONGJMPS:
                guestcpu::SET_THUNK_HANDLER([](uint32_t, const uint32_t*) -> uint64_t { longjmp(leave, 1); });
                if (setjmp(leave) == 0)
                    CALL(count_calls, {THUNK(LEAVE_THUNK, 4), 3});
                else
                    caught = true;
                break;
            }
            left = true;
            while (!may_end) std::this_thread::yield();
        });
        while (!left) std::this_thread::yield();
        auto deadline = std::chrono::steady_clock::now() + GIVE_UP;
        GUESTTHREAD other([&] { CALL(add_by_lock_inc, {LOW(counter), 1000}); });
        CHECK_MESSAGE(other.finish_by(deadline), "another thread could not run guest code");
        may_end = true;
        CHECK(leaving.finish_by(deadline));
        CHECK(caught);
        CHECK(*counter == 1000);
    }
    guestcpu::SET_FAULT_HANDLER(nullptr);
    arena::FREE(counter);
}

}  // TEST_SUITE

// CTest runs each test case by its name (--test-case=NAME): a run in which no case matches
// the filters fails, instead of passing without having run anything (a name cut short or
// mangled on its way into the test list, say).
#include <doctest/doctest.h>
#include <stdio.h>
#include <unistd.h>

namespace {

struct NothingRunIsAFailure : doctest::IReporter {
    explicit NothingRunIsAFailure(const doctest::ContextOptions&) {}
    void test_run_end(const doctest::TestRunStats& stats) override {
        if (stats.numTestCasesPassingFilters > 0) return;
        fprintf(stderr, "No test case matches the filters given: nothing ran.\n");
        _exit(1);
    }
    void report_query(const doctest::QueryData&) override {}
    void test_run_start() override {}
    void test_case_start(const doctest::TestCaseData&) override {}
    void test_case_reenter(const doctest::TestCaseData&) override {}
    void test_case_end(const doctest::CurrentTestCaseStats&) override {}
    void test_case_exception(const doctest::TestCaseException&) override {}
    void subcase_start(const doctest::SubcaseSignature&) override {}
    void subcase_end() override {}
    void log_assert(const doctest::AssertData&) override {}
    void log_message(const doctest::MessageData&) override {}
    void test_case_skipped(const doctest::TestCaseData&) override {}
};

REGISTER_LISTENER("nothing_run_is_a_failure", 1, NothingRunIsAFailure);

}  // namespace

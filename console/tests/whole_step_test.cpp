// A program told to end from outside ends between whole steps, never in one.
#include "console/whole_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "files/dos_error.h"

namespace tw::test {
namespace {

TEST(WholeSteps, TheEndWaitsForTheStepInFlightAndNoStepStartsAfterIt) {
    WholeSteps steps;
    // The first promise tells the test that the step is inside the lock, the second holds the step
    // there until the test lets it go.
    std::promise<void> step_started, step_may_end;
    std::atomic<bool> step_done{false};
    std::thread run([&] {
        steps.run([&] {
            step_started.set_value();
            step_may_end.get_future().wait();
            step_done = true;
        });
    });
    step_started.get_future().wait();
    // The async policy forces a thread of its own; a deferred task would not start until waited
    // for, and wait_for would not report a timeout.
    auto ended = std::async(std::launch::async, [&] { steps.end_between(); });
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the end came in the middle of the step";
    step_may_end.set_value();
    ended.wait();
    EXPECT_TRUE(step_done);
    run.join();

    bool later_ran = false;
    try {
        steps.run([&] { later_ran = true; });
        ADD_FAILURE() << "a step started after the end";
    } catch (const DosError& error) {
        EXPECT_EQ(error.code, DosCode::break_key);
    }
    EXPECT_FALSE(later_ran);
}

int g_ended_by = 0;
// DeferredEnd is a plain function pointer and cannot capture, so the signal is recorded in a
// global.
void record_end(int signal) { g_ended_by = signal; }

// SIGTERM or SIGHUP in the middle of a step: the program ends once it is done.
TEST(WholeSteps, AnEndToldByASignalDuringAStepComesOnceTheStepIsDone) {
    WholeSteps steps;
    EXPECT_FALSE(steps.defer_end(15, record_end)) << "no step runs: the program may end at once";
    // Starts as true so that the check after the run also fails if the step never ran.
    bool ended_in_the_middle = true;
    steps.run([&] {
        EXPECT_TRUE(steps.defer_end(15, record_end));
        ended_in_the_middle = g_ended_by != 0;
    });
    EXPECT_FALSE(ended_in_the_middle);
    EXPECT_EQ(g_ended_by, 15) << "the end came once the step was done";
    // Cleared so that the value 1 checked below can come only from the failing step.
    g_ended_by = 0;
    // Takes the other way out of run: the deferred end is called first, then the step's exception
    // goes on to the caller.
    EXPECT_THROW(steps.run([&] {
        steps.defer_end(1, record_end);
        throw DosError{DosCode::device_io_error, "a step that fails"};
    }),
                 DosError);
    EXPECT_EQ(g_ended_by, 1) << "a step that fails ends it too";
}

}  // namespace
}  // namespace tw::test

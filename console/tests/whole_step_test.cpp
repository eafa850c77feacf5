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

}  // namespace
}  // namespace tw::test

// The console layer on a real pseudo-terminal, read through libvterm.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/harness/pty_session.h"

namespace tw::test {
namespace {

PtyOptions probe(const std::string& mode, std::map<std::string, std::string> environment = {}) {
    PtyOptions options;
    options.program = CONSOLE_PROBE;
    // Set after the caller's variables are taken over, so `mode` wins over a PROBE_MODE among
    // them.
    environment["PROBE_MODE"] = mode;
    options.environment = environment;
    return options;
}

void sleep_for(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// How long the probe says its pause lasted, in tenths of a second; -1 before it ended.
int pause_tenths(const PtySession& session) {
    auto text = session.screen_text();
    auto at = text.find("paused for ");
    // 11 is the length of "paused for ", so atoi starts at the number and stops at the first
    // character that is not a digit.
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 11);
}

TEST(Terminal, AKeyTypedBeforeThePauseWaitsAndAKeyDuringItEndsIt) {
    PtySession session(probe("pause", {{"PROBE_SECONDS", "2"}}));
    ASSERT_TRUE(session.wait_for_text("ready"));
    session.type("a");  // before the pause begins
    ASSERT_TRUE(session.wait_for_text("paused for", 10));
    // 20 tenths are the full two seconds asked for in PROBE_SECONDS.
    EXPECT_GE(pause_tenths(session), 20) << "the key that waited before did not shorten the pause";
    // The answer must come out as "ab": the earlier "a" was neither used up by the pause nor lost,
    // and stands ahead of the "b".
    session.type("b\r");
    ASSERT_TRUE(session.wait_for_text("got [ab]"));
    EXPECT_EQ(session.wait_exit(), 0);

    PtySession early(probe("pause", {{"PROBE_SECONDS", "30"}}));
    ASSERT_TRUE(early.wait_for_text("pausing"));
    // Leaves time between the "pausing" text and the key, so that the key arrives during the pause
    // and not before it.
    sleep_for(0.3);
    early.type("k");
    ASSERT_TRUE(early.wait_for_text("paused for", 20));
    // 150 tenths are half of the 30 seconds asked for, which leaves a slow machine plenty of room
    // while still ruling out a pause that ran its full length.
    EXPECT_LT(pause_tenths(early), 150) << "a new key ends the pause";
    early.type("\r");
    ASSERT_TRUE(early.wait_for_text("got [k]")) << "the key that ended it stays waiting";
    EXPECT_EQ(early.wait_exit(), 0);
}

TEST(Terminal, KeysTypedDuringAPauseReachTheStartedProgram) {
    PtySession session(probe("relay"));
    ASSERT_TRUE(session.wait_for_text("relaying"));
    // Typed to the probe's terminal while it relays; the text must turn up in the input of the
    // program it starts.
    session.type("hello\r");
    ASSERT_TRUE(session.wait_for_text("child got [hello]", 10)) << session.screen_text();
    ASSERT_TRUE(session.wait_for_text("back"));
    EXPECT_EQ(session.wait_exit(), 0);
}

TEST(Terminal, ShowsColoursAndEndsFatalErrorsWithExitCodeOne) {
    PtySession session(probe("fatal"));
    ASSERT_TRUE(session.wait_for_text("Hit any key to return to system"));
    EXPECT_EQ(session.row_text(2), "Disk full - writing C:\\PCB\\pcboard.dat");
    EXPECT_EQ(session.color(2, 1), 10);
    session.type("early");  // typed before the key buffer is emptied: not the answer
    // Gives the program time to end if it wrongly took the early keys as its answer; without the
    // wait, the check below could pass too soon.
    sleep_for(1);
    EXPECT_TRUE(session.running());
    session.type("x");
    EXPECT_EQ(session.wait_exit(), 1);
}

TEST(Terminal, ATerminalSmallerThan80x24IsToldSoBeforeAnythingIsDrawn) {
    PtyOptions options = probe("wait");
    options.columns = 60;
    PtySession session(options);
    EXPECT_TRUE(session.wait_for_text("at least 80 columns"));
    EXPECT_EQ(session.wait_exit(), 1);
    // The probe's own "waiting" text must be absent, which shows that it stopped before its normal
    // work.
    EXPECT_EQ(session.screen_text().find("waiting"), std::string::npos);
}

TEST(Terminal, ATerminatedProgramRestoresTheTerminalsModes) {
    for (int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
        PtySession session(probe("wait"));
        ASSERT_TRUE(session.wait_for_text("waiting"));
        EXPECT_FALSE(session.line_mode_with_echo()) << "the keyboard is read key by key";
        kill(session.pid(), sig);
        // 128 plus the signal number is the shell's convention for a death by signal, such as 143
        // for SIGTERM, which is 15.
        EXPECT_EQ(session.wait_exit(), 128 + sig);
        EXPECT_EQ(session.terminal_modes(), session.modes_at_start());
    }
}

TEST(Terminal, EndOfInputEndsTheProgramInsteadOfWaiting) {
    PtyOptions options;
    options.program = "/bin/sh";
    // Just the probe's input comes from /dev/null; its output stays on the terminal. The shell
    // outlives it and prints its exit code there, where the test can read it.
    options.arguments = {"-c", std::string(CONSOLE_PROBE) + " </dev/null; echo code $?"};
    options.environment = {{"PROBE_MODE", "wait"}};
    PtySession session(options);
    ASSERT_TRUE(session.wait_for_text("code 1", 5)) << session.screen_text();
    EXPECT_NE(session.screen_text().find("Input past end of file"), std::string::npos);
}

}  // namespace
}  // namespace tw::test

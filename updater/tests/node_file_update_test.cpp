// One node's pcboard.dat rewritten on real files.
#include "updater/node_file_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "console/tests/console_rig.h"
#include "updater/tests/node_tree.h"

namespace tw::test {
namespace {

const EventAnswers kActive{"-1", "06:00", "15", "-1", "30", "0"};

// The node file's content after `update_node_file` on it; fails the test when it does not return processed.
std::string updated(const std::string& content, EventForm form = EventForm::active,
                    const EventAnswers& answers = kActive, int* bells = nullptr) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", content);
    bool processed = false;
    // The rig's folder serves as drive C:, so this DOS path names the file written above as
    // PCB/pcboard.dat.
    EXPECT_EQ(rig.run([&](Console& c) { processed = update_node_file(c, "C:\\PCB\\pcboard.dat", form, answers); }), 0);
    EXPECT_TRUE(processed);
    if (bells) *bells = rig.host.bells();
    return rig.folder.read("PCB/pcboard.dat");
}

EventLines lines_for(const EventAnswers& answers) {
    return {answers.active,           answers.start_time, answers.suspend_minutes,
            answers.disallow_uploads, answers.sliding,    answers.upload_minutes};
}

TEST(UpdateNodeFile, KeepsEveryLineAndPadsShortFilesTo190) {
    // The sizes sit on both sides of two limits: below 190 lines the file is filled up to 190, and
    // above 200 the bell rings once but no line is dropped. 198 and 200 lines trigger neither.
    struct Case {
        int lines_in, lines_out, bells;
    } cases[] = {{0, 190, 0}, {150, 190, 0}, {190, 190, 0}, {198, 198, 0}, {200, 200, 0}, {201, 201, 1}, {230, 230, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("a node file of " + std::to_string(c.lines_in) + " lines");
        std::string before = numbered_lines(c.lines_in);
        int bells = 0;
        std::string after = updated(before, EventForm::active, kActive, &bells);
        auto old_lines = crlf_lines(before);
        auto new_lines = crlf_lines(after);
        ASSERT_EQ(new_lines.size(), static_cast<std::size_t>(c.lines_out));
        EXPECT_EQ(bells, c.bells);
        EXPECT_EQ(event_lines(after), lines_for(kActive));
        for (int i = 1; i <= c.lines_out; ++i) {
            if (i == 112 || i == 113 || i == 114 || i == 115 || i == 116 || i == 172) continue;
            EXPECT_EQ(new_lines[i - 1], i <= c.lines_in ? old_lines[i - 1] : "") << "line " << i;
        }
    }
}

TEST(UpdateNodeFile, InactiveSetsOnlyTheEventActiveLine) {
    std::string active = updated(pcboard_dat());
    // The first update put a full event in the file, so the empty answers here would show up if
    // the inactive form wrote them.
    std::string inactive = updated(active, EventForm::inactive, EventAnswers{"0", "", "", "", "", ""});
    auto a = crlf_lines(active), b = crlf_lines(inactive);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i + 1 != 112) {
            EXPECT_EQ(a[i], b[i]) << "line " << i + 1;
        }
    EXPECT_EQ(line_of(inactive, 112), "0");
    EXPECT_EQ(line_of(inactive, 113), "06:00");
    EXPECT_EQ(line_of(inactive, 172), "30");
}

TEST(UpdateNodeFile, WritesAnswersAsTheyCame) {
    // An impossible time, an empty value and plain words must all reach the file unchanged;
    // update_node_file does not validate its answers.
    EventAnswers odd{"-1", "25:99", "", "maybe", "lots", "-1"};
    EXPECT_EQ(event_lines(updated(pcboard_dat(), EventForm::active, odd)), lines_for(odd));
}

TEST(UpdateNodeFile, LinesGoBackByteForByte) {
    std::vector<std::string> lines(198, "x");
    lines[2] = "  padded  ";
    lines[3] = "";
    lines[4] = "caf\x82 \xB3\xC4";
    std::string before;
    for (const auto& line : lines) before += line + "\r\n";

    lines[111] = kActive.active;
    lines[112] = kActive.start_time;
    lines[113] = kActive.suspend_minutes;
    lines[114] = kActive.disallow_uploads;
    lines[115] = kActive.sliding;
    lines[171] = kActive.upload_minutes;
    std::string expected;
    for (const auto& line : lines) expected += line + "\r\n";

    EXPECT_EQ(updated(before), expected);
}

TEST(UpdateNodeFile, ReadsLastLinesWithoutCrLfAndLfOnlyLinesAndStopsAtCtrlZ) {
    std::string unterminated = numbered_lines(197) + "line 198";
    EXPECT_EQ(line_of(updated(unterminated), 198), "line 198");
    EXPECT_EQ(crlf_lines(updated(unterminated)).size(), 198u);

    std::string with_ctrl_z = numbered_lines(198) + "\x1a";
    std::string after = updated(with_ctrl_z);
    EXPECT_EQ(after.find('\x1a'), std::string::npos);
    EXPECT_EQ(crlf_lines(after).size(), 198u);

    std::string unix_lines;
    for (int i = 1; i <= 198; ++i) unix_lines += "line " + std::to_string(i) + "\n";
    after = updated(unix_lines);
    EXPECT_EQ(crlf_lines(after).size(), 198u);
    EXPECT_EQ(line_of(after, 111), "line 111");
    EXPECT_EQ(after.find("\n", 0), after.find("\r\n", 0) + 1) << "written back with CR LF";
}

TEST(UpdateNodeFile, TheEmptyPathTouchesNothing) {
    ConsoleRig rig;
    // Starts as true so that the false checked below can only come from the call.
    bool processed = true;
    rig.run([&](Console& c) { processed = update_node_file(c, "", EventForm::active, kActive); });
    EXPECT_FALSE(processed);
    EXPECT_TRUE(std::filesystem::is_empty(rig.folder.path()));
}

// The fatal message the update ends with, and the node file afterwards.
struct Failure {
    int exit_code;
    std::string message;
};
// The rig belongs to the caller, so its folder can still be examined after the run.
Failure failing_update(ConsoleRig& rig, const std::string& node_path) {
    int code = rig.run([&](Console& c) { update_node_file(c, node_path, EventForm::active, kActive); });
    return {code, rig.row(2)};
}

TEST(UpdateNodeFile, FailuresEndTheProgramAndLeaveTheNodeFileAsItWas) {
    {
        ConsoleRig rig;
        auto failure = failing_update(rig, "C:\\PCB7\\pcboard.dat");
        EXPECT_EQ(failure.exit_code, 1);
        EXPECT_EQ(failure.message, "Path not found - opening C:\\PCB7\\pcboard.dat");
    }
    {
        ConsoleRig rig;
        std::string path = rig.folder.write("PCB/pcboard.dat", pcboard_dat());
        chmod(path.c_str(), 0444);
        auto failure = failing_update(rig, "C:\\PCB\\pcboard.dat");
        EXPECT_EQ(failure.exit_code, 1);
        EXPECT_EQ(failure.message, "Path/File access error - opening C:\\PCB\\pcboard.dat (it is read-only)");
        EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), pcboard_dat());
    }
    {
        ConsoleRig rig;
        rig.folder.make_folder("PCB/pcboard.dat");
        auto failure = failing_update(rig, "C:\\PCB\\pcboard.dat");
        EXPECT_EQ(failure.exit_code, 1);
        EXPECT_EQ(failure.message, "Path/File access error - opening C:\\PCB\\pcboard.dat (it is a folder)");
    }
}

#ifndef _WIN32  // a limit on the size of a process's files is POSIX's
TEST(UpdateNodeFile, AFullDiskLeavesTheOldNodeFileAndNoTemporaryFile) {
    ConsoleRig rig;
    rig.folder.write("PCB/pcboard.dat", pcboard_dat());
    // The node file is written before the limit applies. Under it the rewritten file passes 1000
    // bytes and the write fails; the callback folds both checks into one status, 0 for a match.
    int code = run_with_file_size_limit(1000, [&] {
        auto failure = failing_update(rig, "C:\\PCB\\pcboard.dat");
        return failure.exit_code == 1 && failure.message == "Disk full - writing C:\\PCB\\pcboard.dat" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rig.folder.read("PCB/pcboard.dat"), pcboard_dat());
    // The one entry is pcboard.dat itself; a temporary file left behind would make two.
    EXPECT_EQ(rig.folder.entry_count("PCB"), 1);
}
#endif

}  // namespace
}  // namespace tw::test

// tidewrdn, in-process on real folders, over settings files and node files
// that no configuration run would leave: each ends as the dialogue says, or
// with a message that can be read on the screen, and no node file is touched
// by a run that cannot go through.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "files/tests/faulty_file_system.h"
#include "updater/tests/hostile_rig.h"

namespace tw::test {
namespace {

const EventLines kActiveEvent = {"-1", "06:00", "15", "-1", "0", "30"};
const std::string kMegabyteLine = std::string(1 << 20, '7');

std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A settings file that is missing, damaged or refused ends the run with its
// DOS message before any node file, and every settings file stays.
TEST(HostileFiles, ASettingsFileMissingDamagedOrRefusedEndsTheRunBeforeAnyNodeFile) {
    struct Case {
        const char* file;
        std::string
            content;  // "<folder>": a folder of that name; "<missing>": none; "<refused:...>": an open refused so
        std::string shown;    // what the screen must show
    };
    const Case cases[] = {
        {"dir.dat", "<missing>", "File not found - opening dir.dat"},
        {"total.dat", "<missing>", "File not found - opening total.dat"},
        {"drive.dat", "<missing>", "File not found - opening drive.dat"},
        {"nodes.dat", "<missing>", "File not found - opening nodes.dat"},
        {"drive.dat", "<refused:access>", "Path/File access error - opening drive.dat"},
        {"dir.dat", "<refused:busy>", "Permission denied - opening dir.dat"},
        {"nodes.dat", "<refused:access>", "Path/File access error - opening nodes.dat"},
        {"total.dat", "<refused:busy>", "Permission denied - opening total.dat"},
        {"drive.dat", "", "Input past end of file - reading drive.dat"},
        {"drive.dat", "<folder>", "Path/File access error - opening drive.dat"},
        {"drive.dat", kMegabyteLine + "\r\n", "Path not found - opening 7777"},
        {"drive.dat", std::string("C\0\r\n", 4), "Bad file name - opening C"},
        {"drive.dat", garbage(4096, 1), " - opening "},
        {"dir.dat", "", "Input past end of file - reading dir.dat"},
        {"dir.dat", "<folder>", "Path/File access error - opening dir.dat"},
        {"dir.dat", kMegabyteLine + "\r\n", "Path not found - opening C:\\7777"},
        {"dir.dat", std::string("PCB\0..\r\n", 8), "Bad file name - opening C:\\PCB"},
        {"dir.dat", garbage(4096, 2), " - opening C:\\"},
        {"nodes.dat", "", "Input past end of file - reading nodes.dat"},
        {"nodes.dat", "<folder>", "Path/File access error - opening nodes.dat"},
        {"nodes.dat", kMegabyteLine + "\r\n", "Overflow - reading the number 7777"},
        {"nodes.dat", "-5\r\n", "Node count out of range - nodes.dat holds -5"},
        {"total.dat", "", "Input past end of file - reading total.dat"},
        {"total.dat", "<folder>", "Path/File access error - opening total.dat"},
        // Anything but YES asks for chosen nodes, and there is no selection.
        {"total.dat", kMegabyteLine + "\r\n", "File not found - opening numbers.dat"},
        {"total.dat", garbage(4096, 3), "File not found - opening numbers.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " holding " + c.content.substr(0, 20));
        auto file_system = std::make_unique<FaultyFileSystem>();
        if (c.content.starts_with("<refused:"))
            file_system->refuse_opening(
                c.file,
                DosError{c.content == "<refused:busy>" ? DosCode::permission_denied : DosCode::path_file_access_error,
                         std::string("opening ") + c.file});
        HostileRig rig({}, std::move(file_system));
        std::remove((rig.folder.path() + "/" + c.file).c_str());
        if (c.content == "<folder>")
            rig.folder.make_folder(c.file);
        else if (c.content != "<missing>")
            rig.folder.write(c.file, c.content);
        RunOutcome run = rig.run_updater();
        EXPECT_TRUE(shows_fatal(run, c.shown)) << run.screen;
        EXPECT_TRUE(rig.all_untouched());
        for (const char* kept : {"drive.dat", "dir.dat", "nodes.dat", "total.dat"}) {
            if (kept != std::string(c.file) || c.content.starts_with("<refused:")) {
                EXPECT_TRUE(rig.folder.exists(kept)) << kept;
            }
        }
    }
}


TEST(HostileFiles, OddSelectionLinesAreReadAsFieldsAndTooLongOnesAreRefusedBeforeAnyNode) {
    struct Case {
        std::vector<std::string> numbers;
        std::vector<std::string> updated;  // node folders that get the event
        std::string shown;                 // "" for a run that finishes
    };
    const Case cases[] = {
        {{"", "2"}, {"PCB", "PCB2"}, ""},  // an empty line is an empty number text: the first node's folder
        {{"\"2\"", "\"3"}, {"PCB2", "PCB3"}, ""},
        {{"2,3"}, {"PCB2", "PCB3"}, ""},
        {{"2", kMegabyteLine}, {}, "Bad node number in numbers.dat - a line of 1048576 characters"},
        {{std::string("3\0", 2)}, {}, "Bad file name - opening C:\\PCB3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers.front().substr(0, 10));
        Settings settings;
        settings.total = "NO";
        settings.numbers = c.numbers;
        HostileRig rig(settings);
        RunOutcome run = rig.run_updater();
        if (c.shown.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.screen;
        } else {
            EXPECT_TRUE(shows_fatal(run, c.shown)) << run.screen;
        }
        for (const char* node : {"PCB", "PCB2", "PCB3"}) {
            bool updated = std::find(c.updated.begin(), c.updated.end(), node) != c.updated.end();
            std::string content = rig.folder.read(std::string(node) + "/pcboard.dat");
            EXPECT_EQ(content, updated ? with_event_lines(pcboard_dat(), kActiveEvent) : pcboard_dat()) << node;
        }
    }
}

TEST(HostileFiles, OddNodeFilesComeBackWithEveryByteButTheEventLines) {
    std::string hundred_thousand_lines;
    for (int i = 1; i <= 100000; ++i) hundred_thousand_lines += "line " + std::to_string(i) + "\r\n";
    std::string with_nuls = pcboard_dat();
    with_nuls[5] = '\0';
    with_nuls.insert(with_nuls.find("\r\n", 1000), std::string("\0\0\xff", 3));
    std::string long_line = pcboard_dat();
    long_line.insert(long_line.find("\r\n"), kMegabyteLine);

    struct Case {
        const char* what;
        std::string content;
        std::string expected;
        int bells;
    };
    auto padded_to_190 = [](std::string content) {
        int lines = static_cast<int>(crlf_lines(content).size());
        if (!content.empty() && !content.ends_with("\r\n")) content += "\r\n";
        for (; lines < 190; ++lines) content += "\r\n";
        return content;
    };
    const Case cases[] = {
        {"NUL and 8-bit bytes", with_nuls, with_event_lines(with_nuls, kActiveEvent), 0},
        {"a line of 1 MB", long_line, with_event_lines(long_line, kActiveEvent), 0},
        {"100,000 lines", hundred_thousand_lines, with_event_lines(hundred_thousand_lines, kActiveEvent), 1},
        {"no line end at all", "PCBOARD", with_event_lines(padded_to_190("PCBOARD"), kActiveEvent), 0},
        {"nothing", "", with_event_lines(padded_to_190(""), kActiveEvent), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileRig rig;
        rig.folder.write("PCB2/pcboard.dat", c.content);
        RunOutcome run = rig.run_updater();
        EXPECT_EQ(run.exit_code, 0) << run.screen;
        EXPECT_EQ(run.bells, c.bells);
        EXPECT_TRUE(rig.folder.read("PCB2/pcboard.dat") == c.expected);
        EXPECT_EQ(rig.folder.read("PCB3/pcboard.dat"), with_event_lines(pcboard_dat(), kActiveEvent));
    }
}

// What a board user may put where node 2's pcboard.dat belongs. The run ends at
// node 2 with a message that says what was found; node 1 is updated, node 2 and
// node 3 are not, and nothing outside the drive is touched.
// A read-only settings file is not deleted: the completion sequence ends at it
// with the DOS message, and deletes nothing after it.
TEST(HostileFiles, AReadOnlySettingsFileEndsTheCompletionSequenceAtIt) {
    struct Case {
        std::vector<std::string> read_only;
        std::string shown;
        std::vector<std::string> left;  // the settings files still there afterwards
    };
    const Case cases[] = {
        {{"nodes.dat", "drive.dat"},
         "Path/File access error - deleting nodes.dat",
         {"nodes.dat", "drive.dat", "dir.dat", "total.dat"}},
        {{"drive.dat"}, "Path/File access error - deleting drive.dat", {"drive.dat", "dir.dat", "total.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        HostileRig rig;
        for (const std::string& file : c.read_only)
            std::filesystem::permissions(rig.folder.path() + "/" + file, std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                         std::filesystem::perm_options::remove);
        RunOutcome run = rig.run_updater();
        EXPECT_TRUE(shows_fatal(run, c.shown)) << run.screen;
        EXPECT_EQ(run.screen.find("Finished Running Tidewarden"), std::string::npos);
        for (const char* file : {"nodes.dat", "drive.dat", "dir.dat", "total.dat"}) {
            bool left = std::find(c.left.begin(), c.left.end(), file) != c.left.end();
            EXPECT_EQ(rig.folder.exists(file), left) << file;
        }
    }
}

TEST(HostileFiles, NoNodeFileIsTouchedUntilTheLastQuestionIsAnswered) {
    struct Path {
        const char* what;
        Settings settings;
        std::vector<std::string> answers;
    };
    Settings chosen;
    chosen.total = "NO";
    chosen.numbers = {"2", "3"};
    const Path paths[] = {
        {"all nodes, active", {}, {"y", "06:00", "y", "15", "y", "30", "n"}},
        {"chosen nodes, active, with a repeated time and block",
         chosen,
         {"y", "06:00", "n", "07:00", "y", "15", "y", "30", "maybe", "15", "y", "30", "n"}},
        {"all nodes, inactive", {}, {"n"}},
    };
    for (const Path& path : paths) {
        for (std::size_t answered = 0; answered < path.answers.size(); ++answered) {
            SCOPED_TRACE(std::string(path.what) + ", " + std::to_string(answered) + " answers");
            HostileRig rig(path.settings);
            std::string keys;
            for (std::size_t i = 0; i < answered; ++i) keys += path.answers[i] + "\r";
            RunOutcome run = rig.run_updater(keys);  // then the keyboard ends
            EXPECT_TRUE(shows_fatal(run, "Input past end of file - reading the keyboard")) << run.screen;
            EXPECT_TRUE(rig.all_untouched());
        }
        HostileRig rig(path.settings);
        std::string keys;
        for (const auto& answer : path.answers) keys += answer + "\r";
        EXPECT_EQ(rig.run_updater(keys).exit_code, 0) << path.what;
        EXPECT_FALSE(rig.all_untouched()) << path.what;
    }
}

}  // namespace
}  // namespace tw::test

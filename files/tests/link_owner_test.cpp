// Links on the drive that a board user made, against a run as root: a link
// leads to a file to be written or deleted only where its owner could have
// gone on their own, and a file is deleted by its own name, never through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "files/tests/replacing.h"

namespace tw::test {
namespace {

// chown and lchown take a bare number, so no account with this id has to exist.
constexpr uid_t kBoardUser = 4321;
const std::string kSecret = "the sysop's own file\r\n";

// `link` made to point to `target` and given to `owner`.
void make_link(const std::string& target, const std::string& link, uid_t owner) {
    // A relative target is resolved from the folder that holds the link, not from the current
    // folder: ../MAIN/USERS.DAT in PCB2 leads to MAIN beside it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    // lchown changes the owner of the link itself; chown would follow it and give the target away.
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
}

// Writes one line to settings file `dos`, as tidesetp writes its answers.
Result write_settings_file(Console& c, const std::string& dos) {
    try {
        c.files().open(dos, 1, FileMode::write, false);
        // The cases that use this helper all expect a refusal, so this text is never compared with
        // kNew.
        c.files().write_line(1, "PCB");
        c.files().close(1);
    } catch (const DosError& error) {
        // The error may come from the open or from a later step, so the channel is closed either
        // way; closing one that is not open is ignored.
        c.files().close(1);
        return {error.message(), error.place};
    }
    return {};
}

// Turns the error into a Result, where an empty message means the file was deleted. No channel is
// involved, so nothing needs closing on failure.
Result delete_settings_file(Console& c, const std::string& dos) {
    try {
        c.files().remove(dos);
    } catch (const DosError& error) {
        return {error.message(), error.place};
    }
    return {};
}

TEST(LinkOwners, ALinkLeadsToAFileToBeWrittenOnlyWhereItsOwnerCouldHaveGoneOnTheirOwn) {
    if (!is_root()) GTEST_SKIP() << "links of another owner are only made by root";
    struct Case {
        const char* what;
        // Runs once MAIN/USERS.DAT and PCB2 exist, so it only has to add the links and files of
        // its own case.
        std::function<void(const TempFolder&)> make;
        std::function<Result(Console&)> act;
        std::string refused_link;  // "" when the run may go through the link
        std::string changed;       // the file that gets the new content when it goes through
    };
    // Captures the name by value, since the returned function runs long after this call has ended.
    auto replace_node = [](const std::string& dos) { return [dos](Console& c) { return replace(c, dos); }; };
    const Case cases[] = {
        {"a board user's node file linked to a root-only file",
         [](const TempFolder& f) { make_link("../MAIN/USERS.DAT", f.path() + "/PCB2/pcboard.dat", kBoardUser); },
         replace_node("C:\\PCB2\\pcboard.dat"), "pcboard.dat", ""},
        {"a board user's node folder linked to a root-only folder",
         [](const TempFolder& f) { make_link("MAIN", f.path() + "/PCB3", kBoardUser); },
         replace_node("C:\\PCB3\\USERS.DAT"), "PCB3", ""},
        {"a link of the board user through a root link to a root-only file",
         [](const TempFolder& f) {
             // A link owned by root to this same file is allowed, as the last case shows. Reached
             // through the board user's pcboard.dat it must still be refused, and the message
             // names the board user's link, not root.lnk. Judging the last link of the chain alone
             // would let this through.
             make_link("../MAIN/USERS.DAT", f.path() + "/PCB2/root.lnk", 0);
             make_link("root.lnk", f.path() + "/PCB2/pcboard.dat", kBoardUser);
         },
         replace_node("C:\\PCB2\\pcboard.dat"), "pcboard.dat", ""},
        {"a settings file linked by a board user to a root-only file",
         [](const TempFolder& f) { make_link("MAIN/USERS.DAT", f.path() + "/dir.dat", kBoardUser); },
         [](Console& c) { return write_settings_file(c, "dir.dat"); }, "dir.dat", ""},
        {"a settings file linked by a board user to where a root-only folder would hold it",
         [](const TempFolder& f) { make_link("MAIN/NEW.DAT", f.path() + "/dir.dat", kBoardUser); },
         [](Console& c) { return write_settings_file(c, "dir.dat"); }, "dir.dat", ""},
        {"a board user's link to the board user's own file",
         [](const TempFolder& f) {
             f.write("PCB4/pcboard.dat", kOld);
             // The test runs as root and so makes the file as root's; without this the link's
             // owner would not own the target, and the case would be refused like the others.
             ASSERT_EQ(chown((f.path() + "/PCB4/pcboard.dat").c_str(), kBoardUser, kBoardUser), 0);
             make_link("../PCB4/pcboard.dat", f.path() + "/PCB2/pcboard.dat", kBoardUser);
         },
         replace_node("C:\\PCB2\\pcboard.dat"), "", "PCB4/pcboard.dat"},
        {"the sysop's link to a root-only file",
         [](const TempFolder& f) { make_link("../MAIN/USERS.DAT", f.path() + "/PCB2/pcboard.dat", 0); },
         replace_node("C:\\PCB2\\pcboard.dat"), "", "MAIN/USERS.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        const std::string secret = rig.folder.write("MAIN/USERS.DAT", kSecret);
        // Leaves the file to root alone, so the board user could neither read nor write it
        // directly.
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        rig.folder.make_folder("PCB2");
        // The board user owns the folder, as someone who can put links into it would.
        ASSERT_EQ(chown((rig.folder.path() + "/PCB2").c_str(), kBoardUser, kBoardUser), 0);
        c.make(rig.folder);
        Result result = c.act(rig.console);
        if (c.refused_link.empty()) {
            EXPECT_EQ(result.message, "") << result.place;
            EXPECT_EQ(rig.folder.read(c.changed), kNew);
            continue;
        }
        EXPECT_EQ(result.message, "Path/File access error");
        // The message gives the link's own name, which need not be the last name of the path: for
        // C:\PCB3\USERS.DAT it is PCB3.
        EXPECT_NE(result.place.find("(" + c.refused_link + " is a link to what its owner does not own)"),
                  std::string::npos)
            << result.place;
        EXPECT_EQ(rig.folder.read("MAIN/USERS.DAT"), kSecret);
        // USERS.DAT is the one entry expected. Writing through the link to MAIN/NEW.DAT, which
        // does not exist, would create it and make two.
        EXPECT_EQ(rig.folder.entry_count("MAIN"), 1) << "a file was made in the root-only folder";
    }
}

TEST(LinkOwners, AFileIsDeletedByItsOwnNameAndNeverThroughALink) {
    struct Case {
        const char* what;
        uid_t link_owner;
        const char* link;     // made in the drive's folder, to MAIN/USERS.DAT
        const char* deleted;  // the DOS name deleted
        bool refused;         // else the link itself is gone
    };
    // Only root can give a link away, so in an ordinary run the current user stands in for the
    // board user and the first two cases differ in the link's name alone.
    const uid_t board_user = is_root() ? kBoardUser : geteuid();
    const Case cases[] = {
        {"a settings file that is a link of the sysop", geteuid(), "nodes.dat", "nodes.dat", false},
        {"a settings file that is a link of a board user", board_user, "drive.dat", "drive.dat", false},
        {"a file behind a board user's folder link", board_user, "SET", "C:\\SET\\USERS.DAT", true},
    };
    for (const Case& c : cases) {
        if (c.refused && !is_root()) continue;  // only root makes a link of another owner
        SCOPED_TRACE(c.what);
        ConsoleRig rig;
        rig.folder.write("MAIN/USERS.DAT", kSecret);
        const std::string link = rig.folder.path() + "/" + c.link;
        // SET stands for the whole folder, so the name to delete lies behind the link; the other
        // links stand for the file itself.
        std::string target = std::string(c.link) == "SET" ? "MAIN" : "MAIN/USERS.DAT";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        // Without root the link already belongs to the current user, the owner that the remaining
        // cases ask for.
        if (is_root()) {
            ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        }
        Result result = delete_settings_file(rig.console, c.deleted);
        // Holds for both outcomes: whether the link is removed or the delete refused, the file it
        // leads to stays.
        EXPECT_EQ(rig.folder.read("MAIN/USERS.DAT"), kSecret) << "the link's target was deleted";
        if (c.refused) {
            EXPECT_EQ(result.message, "Path/File access error");
            EXPECT_NE(result.place.find("SET is a link to what its owner does not own"), std::string::npos)
                << result.place;
        } else {
            EXPECT_EQ(result.message, "") << result.place;
            struct stat st {};
            // lstat asks about the link and does not follow it; the target still exists, so stat
            // would be answering for the wrong file if the link had stayed.
            EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link itself stayed";
        }
    }
}

}  // namespace
}  // namespace tw::test

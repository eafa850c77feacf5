// The Windows file system on real folders: share modes, attributes, the
// replacement and its leftovers, and the DOS messages of Windows errors.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "console/tests/console_rig.h"
#include "files/dos_error.h"
#include "files/win32/handle.h"
#include "files/win32/replacement.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

struct NodeFolder : ConsoleRig {
    std::string node_file = folder.write("PCB/pcboard.dat", "line 1\r\nline 2\r\n");

    // Rewrites C:\PCB\pcboard.dat as the updater does; the DOS error it ended with, or "".
    std::string rewrite(const std::string& new_line = "new") {
        try {
            console.files().open("C:\\PCB\\pcboard.dat", 1, FileMode::read, true);
            console.files().open_replacement(1, 2);
            console.files().skip_line(1);
            console.files().write_line(2, new_line);
            console.files().copy_line(1, 2);
            console.files().close(1);
            console.files().flush_to_disk(2);
            console.files().close(2);
        } catch (const DosError& error) {
            console.files().close(1);
            return error.message() + " - " + error.place;
        }
        return "";
    }
    DWORD attributes() const { return GetFileAttributesW(fs::path(node_file).c_str()); }
    // The file's identity on its volume: a replacement gives it a new one, a rewrite in place keeps it.
    ULONGLONG identity() const {
        HANDLE h =
            CreateFileW(fs::path(node_file).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    HANDLE hold(DWORD share, DWORD access = GENERIC_READ) const {
        return CreateFileW(fs::path(node_file).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

TEST(Win32FileSystem, AReplacementTakesTheOldFilesPlaceWithItsAttributesAndLeavesNothingBeside) {
    NodeFolder node;
    SetFileAttributesW(fs::path(node.node_file).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    const ULONGLONG before = node.identity();
    EXPECT_EQ(node.rewrite(), "");
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");
    EXPECT_NE(node.identity(), before) << "the new file was moved into place";
    EXPECT_EQ(node.attributes() & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
}

// Whether this file system keeps a creation time that a program sets (wine's Linux folders do not).
bool keeps_creation_times(const std::string& path) {
    win32::Handle file(CreateFileW(fs::path(path).c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                   win32::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    FILETIME wanted{0x12345678, 0x01d00000}, got{};
    return file && SetFileTime(file.get(), &wanted, nullptr, nullptr) &&
           GetFileTime(file.get(), &got, nullptr, nullptr) && CompareFileTime(&wanted, &got) == 0;
}

FILETIME creation_time(NodeFolder& node) {
    win32::Handle file(node.hold(win32::kShareAll));
    FILETIME created{};
    EXPECT_TRUE(GetFileTime(file.get(), &created, nullptr, nullptr));
    return created;
}

// A BBS node that opens its file at any moment finds one: the old or the new.
TEST(Win32FileSystem, TheNodeFilesNameHoldsAFileAtEveryMomentOfItsReplacement) {
    NodeFolder node;
    const bool creation_kept = keeps_creation_times(node.node_file);
    const FILETIME created = creation_time(node);
    std::atomic<bool> done{false};
    std::atomic<int> opens{0}, missing{0};
    std::thread reader([&] {
        while (!done) {
            win32::Handle file(node.hold(win32::kShareAll));
            ++opens;
            if (!file && GetLastError() == ERROR_FILE_NOT_FOUND) ++missing;
        }
    });
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) EXPECT_EQ(node.rewrite("new " + std::to_string(run)), "");
    done = true;
    reader.join();
    EXPECT_GT(opens.load(), kRuns);
    EXPECT_EQ(missing.load(), 0) << "of " << opens.load() << " opens";
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new " + std::to_string(kRuns - 1) + "\r\nline 2\r\n");
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
    if (creation_kept) {
        FILETIME now = creation_time(node);
        EXPECT_EQ(CompareFileTime(&now, &created), 0) << "the creation time went with the old file";
    }
}

// A node that holds its file sharing everything does not stand in the way:
// where Windows renames over a file held open (NTFS's POSIX semantics), the
// node goes on reading the old file; elsewhere the file is rewritten in place
// once a short wait is over. Either way nothing but the new file is left.
TEST(Win32FileSystem, AReplacementOverAFileHeldSharingEverythingLeavesOnlyTheNewFile) {
    NodeFolder node;
    const ULONGLONG before = node.identity();
    win32::Handle reader(node.hold(win32::kShareAll));
    ASSERT_TRUE(reader);
    EXPECT_EQ(node.rewrite(), "");
    char seen[6] = {};
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(reader.get(), seen, 6, &got, nullptr));
    const bool moved = node.identity() != before;
    EXPECT_EQ(std::string(seen, got), moved ? "line 1" : "new\r\nl") << (moved ? "moved" : "rewritten in place");
    reader.reset();
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
}

TEST(Win32FileSystem, ANodeFileHeldWithoutSharingIsWaitedForAMoment) {
    NodeFolder node;
    HANDLE held = node.hold(0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread node_lets_go([held] {
        Sleep(300);
        CloseHandle(held);
    });
    EXPECT_EQ(node.rewrite(), "");
    node_lets_go.join();
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");
}

// DOS names are code page 437 (Ä is byte 0x8E), Windows names UTF-16.
TEST(Win32FileSystem, ANameBeyondAsciiIsTheFolderThatWindowsNamesSo) {
    ConsoleRig rig;
    const fs::path folder = fs::path(rig.folder.path()) / L"B\u00c4DER";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE file = CreateFileW((folder / L"pcboard.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, "line 1\r\n", 8, &written, nullptr);
    CloseHandle(file);
    rig.console.files().open("C:\\B\216DER\\pcboard.dat", 1, FileMode::read, true);  // \216 is 0x8E
    EXPECT_EQ(rig.console.files().read_line(1), "line 1");
    rig.console.files().close(1);
}

// DOS programs and old batch files name folders by their 8.3 names.
TEST(Win32FileSystem, AFolderIsFoundByItsShortNameToo) {
    ConsoleRig rig;
    const std::string long_folder = rig.folder.make_folder("BBS data folder");
    rig.folder.write("BBS data folder/PCB/pcboard.dat", "line 1\r\n");
    wchar_t short_path[MAX_PATH] = {};
    GetShortPathNameW(fs::path(long_folder).c_str(), short_path, MAX_PATH);
    const std::string short_name = fs::path(short_path).filename().string();
    if (short_name.empty() || short_name == "BBS data folder") GTEST_SKIP() << "this volume keeps no short names";
    rig.console.files().open("C:\\" + short_name + "\\PCB\\pcboard.dat", 1, FileMode::read, true);
    EXPECT_EQ(rig.console.files().read_line(1), "line 1");
    rig.console.files().close(1);
}

// Windows errors as the messages DOS gave for them, not all of them "Device I/O error".
TEST(Win32FileSystem, WindowsErrorsMapToTheMessagesDosGave) {
    const std::pair<DWORD, const char*> table[] = {
        {ERROR_FILE_NOT_FOUND, "File not found"},
        {ERROR_PATH_NOT_FOUND, "Path not found"},
        {ERROR_INVALID_DRIVE, "Path not found"},
        {ERROR_BAD_NETPATH, "Path not found"},
        {ERROR_INVALID_NAME, "Bad file name"},
        {ERROR_ACCESS_DENIED, "Path/File access error"},
        {ERROR_NETWORK_ACCESS_DENIED, "Path/File access error"},
        {ERROR_WRITE_PROTECT, "Path/File access error"},
        {ERROR_SHARING_VIOLATION, "Permission denied"},
        {ERROR_LOCK_VIOLATION, "Permission denied"},
        {ERROR_USER_MAPPED_FILE, "Permission denied"},
        {ERROR_FILE_EXISTS, "File already exists"},
        {ERROR_ALREADY_EXISTS, "File already exists"},
        {ERROR_NOT_READY, "Disk not Ready"},
        {ERROR_DISK_FULL, "Disk full"},
        {ERROR_HANDLE_DISK_FULL, "Disk full"},
        {1295, "Disk full"},  // ERROR_DISK_QUOTA_EXCEEDED
        {ERROR_TOO_MANY_OPEN_FILES, "Too many files"},
        {ERROR_NOT_ENOUGH_MEMORY, "Out of memory"},
        {ERROR_CRC, "Device I/O error"},
        {ERROR_GEN_FAILURE, "Device I/O error"},
    };
    for (const auto& [error, message] : table) EXPECT_EQ(dos_message(win32::dos_code(error)), message) << error;
}

// A drive letter the machine has no drive for is told as that, not as a folder.
TEST(Win32FileSystem, ADriveThatDoesNotExistIsToldAsNone) {
    NodeFolder node;
    node.host.set_environment("TIDEWARDEN_DRIVE_Q", "Q:\\");  // as the host maps an unmapped letter
    if (GetDriveTypeW(L"Q:\\") != DRIVE_NO_ROOT_DIR) GTEST_SKIP() << "this machine has a Q: drive";
    try {
        node.console.files().open("Q:\\PCB\\pcboard.dat", 1, FileMode::read, true);
        FAIL();
    } catch (const DosError& error) {
        EXPECT_EQ(error.message(), "Path not found");
        EXPECT_EQ(error.place, "opening Q:\\PCB\\pcboard.dat (this machine has no Q: drive)");
    }
}

TEST(Win32FileSystem, WindowsErrorsGiveTheirDosMessageAndLeaveTheNodeFileAsItWas) {
    struct Case {
        const char* name;
        std::function<HANDLE(NodeFolder&)> prepare;  // a handle the case holds meanwhile, or null
        std::string expected;
    };
    const Case cases[] = {
        {"a read-only file",
         [](NodeFolder& node) {
             SetFileAttributesW(fs::path(node.node_file).c_str(), FILE_ATTRIBUTE_READONLY);
             return HANDLE{nullptr};
         },
         "Path/File access error - opening C:\\PCB\\pcboard.dat (it is read-only)"},
        {"a file another program holds sharing nothing", [](NodeFolder& node) { return node.hold(0); },
         "Permission denied - opening C:\\PCB\\pcboard.dat"},
        {"a file another program reads, letting nobody write",
         [](NodeFolder& node) { return node.hold(FILE_SHARE_READ); },
         "Permission denied - opening C:\\PCB\\pcboard.dat"},
        {"a missing node folder",
         [](NodeFolder& node) {
             fs::rename(node.folder.path() + "\\PCB", node.folder.path() + "\\PCB1");
             node.node_file = node.folder.path() + "\\PCB1\\pcboard.dat";
             return HANDLE{nullptr};
         },
         "Path not found - opening C:\\PCB\\pcboard.dat"},
        {"a folder where the node file should be",
         [](NodeFolder& node) {
             fs::rename(node.node_file, node.folder.path() + "\\PCB\\old");
             node.node_file = node.folder.make_folder("PCB/pcboard.dat");
             return HANDLE{nullptr};
         },
         "Path/File access error - opening C:\\PCB\\pcboard.dat (it is a folder)"},
    };
    for (const Case& c : cases) {
        NodeFolder node;
        HANDLE held = c.prepare(node);
        const std::string before = fs::is_directory(node.node_file)
                                       ? ""
                                       : node.folder.read(fs::relative(node.node_file, node.folder.path()).string());
        EXPECT_EQ(node.rewrite(), c.expected) << c.name;
        if (!fs::is_directory(node.node_file)) {
            EXPECT_EQ(node.folder.read(fs::relative(node.node_file, node.folder.path()).string()), before) << c.name;
        }
        if (held) CloseHandle(held);
        EXPECT_EQ(node.folder.entry_count(fs::path(node.node_file).parent_path().filename().string()),
                  fs::is_directory(node.node_file) ? 2 : 1)
            << c.name << ": nothing left beside it";
    }
}

TEST(Win32FileSystem, WhereAnotherProgramsHandleRefusesTheMoveTheFileIsRewrittenInPlace) {
    NodeFolder node;
    const ULONGLONG before = node.identity();
    HANDLE reader = node.hold(FILE_SHARE_READ | FILE_SHARE_WRITE);  // no delete sharing: no move over it
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(node.rewrite("a longer first line"), "");
    CloseHandle(reader);
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "a longer first line\r\nline 2\r\n");
    EXPECT_EQ(node.identity(), before);
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
}

// A program that refuses the move and holds a byte-range lock on the file: the
// rewrite in place is refused before its first byte, growth included.
TEST(Win32FileSystem, ALockedRangeRefusesTheRewriteInPlaceBeforeItsFirstByte) {
    NodeFolder node;
    HANDLE holder = node.hold(FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    OVERLAPPED range{};
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &range));
    std::string failure = node.rewrite("a longer first line");
    UnlockFileEx(holder, 0, 4, 0, &range);
    CloseHandle(holder);
    EXPECT_NE(failure, "");
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "line 1\r\nline 2\r\n");
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
}

// The live one is another run at work: this one gives way to it, and takes
// the node once the other's file is a leftover.
TEST(Win32FileSystem, ALeftoverOfAKilledRunIsClearedAndALiveOneKept) {
    NodeFolder node;
    const std::string prefix = ".pcboard.dat.tidewarden-" + host_in_temporary_names() + ".";
    node.folder.write("PCB/" + prefix + "4242-AbCdEf", "left by a killed run");
    std::string live = node.folder.write("PCB/" + prefix + "4343-GhIjKl", "being written");
    node.folder.write("PCB/.pcboard.dat.tidewarden-notes", "no temporary name");
    // A live replacement holds its file sharing nothing but its deletion.
    HANDLE held = CreateFileW(fs::path(live).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(node.rewrite(),
              "Permission denied - replacing C:\\PCB\\pcboard.dat (another run is updating it: process "
              "4343 on " +
                  host_in_temporary_names() + ")");
    CloseHandle(held);
    EXPECT_FALSE(node.folder.exists("PCB/" + prefix + "4242-AbCdEf"));
    EXPECT_TRUE(node.folder.exists("PCB/" + prefix + "4343-GhIjKl"));
    EXPECT_TRUE(node.folder.exists("PCB/.pcboard.dat.tidewarden-notes"));
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "line 1\r\nline 2\r\n");
    EXPECT_EQ(node.rewrite(), "");
    EXPECT_FALSE(node.folder.exists("PCB/" + prefix + "4343-GhIjKl"));
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");
}

// A run killed while it rewrote the file in place left it torn, and its old
// content beside it: the checks of the next run put that back before anything
// reads the node, and say so; a copy another run holds is that run at work.
TEST(Win32FileSystem, TheOldContentThatAKilledRewriteKeptIsPutBackBeforeTheNodeIsRead) {
    NodeFolder node;
    const std::string kept = "PCB/pcboard.dat.old-tidewarden-" + host_in_temporary_names() + ".";
    node.folder.write("PCB/pcboard.dat", "new\r\nli");
    node.folder.write(kept + "4242-AbCdEf", "line 1\r\nline 2\r\n");
    EXPECT_EQ(node.console.files().check_replaceable("C:\\PCB\\pcboard.dat"),
              "C:\\PCB\\pcboard.dat was left part-rewritten by a run that ended: its old content is back");
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "line 1\r\nline 2\r\n");
    EXPECT_EQ(node.folder.entry_count("PCB"), 1);
    EXPECT_EQ(node.rewrite(), "");
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");

    std::string live = node.folder.write(kept + "4343-GhIjKl", "being written");
    HANDLE held = CreateFileW(fs::path(live).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        node.console.files().check_replaceable("C:\\PCB\\pcboard.dat");
        ADD_FAILURE() << "a live run's copy was not met";
    } catch (const DosError& error) {
        EXPECT_EQ(error.place, "opening C:\\PCB\\pcboard.dat (another run is updating it: process 4343 on " +
                                   host_in_temporary_names() + ")");
    }
    CloseHandle(held);
    EXPECT_EQ(node.folder.read("PCB/pcboard.dat"), "new\r\nline 2\r\n");
}

// A holder that refuses the rename is waited out with POSIX semantics as
// without, and a Windows without them gets the plain rename, waited out too.
TEST(Win32FileSystem, EveryRenameThatAHolderRefusesIsWaitedOutBeforeTheRewriteInPlace) {
    struct Case {
        const char* what;
        std::vector<DWORD> posix_answers;    // in turn; the last one stands for the rest
        std::vector<DWORD> classic_answers;  // the same, for the plain rename
        HostError result;
        int posix_tries, classic_tries;
    };
    const Case cases[] = {
        {"POSIX semantics, at once", {0}, {ERROR_GEN_FAILURE}, 0, 1, 0},
        {"POSIX semantics, held a moment",
         {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, 0},
         {ERROR_GEN_FAILURE},
         0,
         3,
         0},
        {"no POSIX semantics, held a moment", {ERROR_INVALID_PARAMETER}, {ERROR_SHARING_VIOLATION, 0}, 0, 1, 2},
        {"a failure that is no holder's", {ERROR_DISK_FULL}, {0}, ERROR_DISK_FULL, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int posix_tries = 0, classic_tries = 0;
        auto answer = [](const std::vector<DWORD>& answers, int& tries) {
            return answers[std::min<std::size_t>(static_cast<std::size_t>(tries++), answers.size() - 1)];
        };
        const HostError result = win32::rename_waiting_out_holders([&](bool posix_semantics) -> HostError {
            return posix_semantics ? answer(c.posix_answers, posix_tries) : answer(c.classic_answers, classic_tries);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(posix_tries, c.posix_tries);
        EXPECT_EQ(classic_tries, c.classic_tries);
    }
}

// A rewrite in place takes its new content from a scratch file in the
// temporary folder: a temporary folder that is not there is named, not the node.
TEST(Win32FileSystem, ATroubleOfTheTemporaryFolderNamesThatFolder) {
    wchar_t kept[32768];
    const DWORD kept_length = GetEnvironmentVariableW(L"TMP", kept, 32768);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"C:\\no such folder\\"));
    std::string failure;
    try {
        win32::scratch_file("C:\\PCB\\pcboard.dat");
    } catch (const DosError& error) {
        failure = error.message() + " - " + error.place;
    }
    SetEnvironmentVariableW(L"TMP", kept_length ? kept : nullptr);
    EXPECT_EQ(failure, "Path not found - opening C:\\no such folder\\ (for the new content of C:\\PCB\\pcboard.dat)");
}

// A node file of two names is rewritten in place, which writes both: where the
// other name lies outside the drive's folder the file is refused, unchanged.
TEST(Win32FileSystem, ANodeFileWithANameOutsideTheDrivesFolderIsRefused) {
    NodeFolder node;
    TempFolder outside;
    const std::string other = outside.path() + "\\users.dat";
    ASSERT_TRUE(CreateHardLinkW(fs::path(other).c_str(), fs::path(node.node_file).c_str(), nullptr));
    const std::string failure = node.rewrite();
    EXPECT_EQ(outside.read("users.dat"), "line 1\r\nline 2\r\n");
    if (!win32::names_of_file(win32::Handle(node.hold(win32::kShareAll)).get())) {
        // Wine lists no names: a file of more than one is refused all the same.
        EXPECT_EQ(failure,
                  "Path/File access error - opening C:\\PCB\\pcboard.dat (it has other names, which "
                  "Windows does not list here)");
        return;
    }
    EXPECT_EQ(failure.rfind("Path/File access error - opening C:\\PCB\\pcboard.dat (another name of it, ", 0), 0u)
        << failure;
    EXPECT_NE(failure.find("users.dat, lies outside drive C:)"), std::string::npos) << failure;
}

TEST(Win32FileSystem, ADeviceNameInAPathIsAPlainFolderName) {
    ConsoleRig rig;
    // Only a path with the \\?\ prefix takes CON for a name.
    const std::wstring folder = L"\\\\?\\" + fs::absolute(rig.folder.path()).wstring() + L"\\CON";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE file = CreateFileW((folder + L"\\pcboard.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, "on a folder named CON\r\n", 23, &written, nullptr);
    CloseHandle(file);
    rig.console.files().open("C:\\con\\PCBOARD.DAT", 1, FileMode::read, true);
    EXPECT_EQ(rig.console.files().read_line(1), "on a folder named CON");
    rig.console.files().close(1);
    // Removed the same way, before the temporary folder goes without the prefix.
    DeleteFileW((folder + L"\\pcboard.dat").c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace tw::test

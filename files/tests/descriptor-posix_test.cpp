#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/posix/descriptor.h"
#include "files/tests/temp_folder.h"

namespace tw::posix {
namespace {

// Another run of the user's that empties its folder of kept copies takes it
// away, maybe between this run's open of it and its listing: a folder gone
// meanwhile lists as empty, as readdir() has it, and ends nothing.
TEST(FolderListing, NamesTheEntriesAndAFolderGoneMeanwhileListsAsEmpty) {
    test::TempFolder folder;
    folder.write("kept/a", "");
    folder.write("kept/b", "");
    Fd kept(::open((folder.path() + "/kept").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(kept);
    std::vector<std::string> names = list_folder(kept.get(), "listing");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(unlink((folder.path() + "/kept/a").c_str()), 0);
    ASSERT_EQ(unlink((folder.path() + "/kept/b").c_str()), 0);
    ASSERT_EQ(rmdir((folder.path() + "/kept").c_str()), 0);
    EXPECT_EQ(list_folder(kept.get(), "listing"), std::vector<std::string>{});
    EXPECT_EQ(list_folder_afresh(kept.get(), "listing"), std::vector<std::string>{}) << "opened again, the same";
}

}  // namespace
}  // namespace tw::posix

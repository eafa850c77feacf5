// Which PATH entries a program is taken from: only absolute folders, on either platform's rules.
#include "console/program_path.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

TEST(ProgramPath, OnlyAbsoluteFoldersOfPathAreLookedIn) {
    using Folders = std::vector<std::string>;
    struct Case {
        const char* path;
        PathRules rules;
        Folders folders;
    };
    // In the row with C:BIN only C:\Tools survives: C:BIN has no separator after its drive and
    // \BIN has no drive, so both depend on where the program runs. Quotes come off a kept entry,
    // and a quoted dot is still relative.
    const Case cases[] = {
        {"/usr/local/bin:/usr/bin", PathRules::posix, {"/usr/local/bin", "/usr/bin"}},
        {":/usr/bin:.:bin::./tools:/opt/tw/", PathRules::posix, {"/usr/bin", "/opt/tw/"}},
        {"", PathRules::posix, {}},
        {"C:\\Windows\\system32;C:\\Tools", PathRules::windows, {"C:\\Windows\\system32", "C:\\Tools"}},
        {".;BIN;;C:BIN;\\BIN;C:\\Tools", PathRules::windows, {"C:\\Tools"}},
        {"\"C:\\Program Files\\Tidewarden\";c:/tw", PathRules::windows, {"C:\\Program Files\\Tidewarden", "c:/tw"}},
        {"\\\\bbs\\tools;\\\\", PathRules::windows, {"\\\\bbs\\tools"}},
        {"\".\"", PathRules::windows, {}},
    };
    for (const Case& c : cases) {
        // Names the PATH string in a failure, as the rows share one expectation.
        SCOPED_TRACE(c.path);
        // Order and spelling count too: /opt/tw/ keeps its last slash.
        EXPECT_EQ(absolute_path_folders(c.path, c.rules), c.folders);
    }
}

}  // namespace
}  // namespace tw::test

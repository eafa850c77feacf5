// The replacement's protocol over a double of the platform's steps, and the
// names of temporary files, on every platform.
#include "files/replacement.h"
#include "files/temporary_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/dos_error.h"

namespace tw::test {
namespace {

// Platform steps that record what was done, and fail where told to.
class ScriptedReplacement : public Replacement {
public:
    explicit ScriptedReplacement(std::string failing_step = "") : failing_(std::move(failing_step)) {
        start("pcboard.dat", "C:\\PCB\\pcboard.dat");
    }
    void write(std::string_view) override {}
    std::vector<std::string> steps;

private:
    void step(const std::string& name) {
        steps.push_back(name);
        if (name == failing_) throw DosError{DosCode::device_io_error, name};
    }
    void remove_leftovers(const std::string&) override { step("sweep"); }
    bool must_rewrite_in_place() override { return false; }
    Created create_temporary(const std::string&) override {
        step("create");
        return Created::made;
    }
    void discard_temporary() override { step("discard"); }
    void create_scratch() override { step("scratch"); }
    bool carry_before_content() override { return true; }
    bool carry_after_content() override { return true; }
    void write_to_disk() override { step("to disk"); }
    void check_unchanged() override { step("check"); }
    bool move_into_place() override {
        step("move");
        return true;
    }
    void rewrite_in_place() override { step("rewrite"); }

    std::string failing_;
};

TEST(Replacement, IsFinishedOnlyOnceItsContentReachedTheDisk) {
    ScriptedReplacement flushed;
    flushed.flush_to_disk();
    flushed.finish();
    EXPECT_EQ(flushed.steps, (std::vector<std::string>{"sweep", "create", "to disk", "check", "check", "move"}));

    ScriptedReplacement failing("to disk");
    EXPECT_THROW(failing.flush_to_disk(), DosError);
    try {
        failing.finish();
        ADD_FAILURE() << "finished after its flush failed";
    } catch (const DosError& error) {
        EXPECT_EQ(error.code, DosCode::device_io_error);
        EXPECT_EQ(error.place, "writing C:\\PCB\\pcboard.dat (its new content did not reach the disk)");
    }
    EXPECT_EQ(failing.steps, (std::vector<std::string>{"sweep", "create", "to disk"})) << "nothing was moved";
}

TEST(Replacement, AFailedMoveIsNotTriedAgainNorAFinishedOneDoneTwice) {
    ScriptedReplacement moving("move");
    EXPECT_THROW(moving.finish(), DosError);
    EXPECT_THROW(moving.finish(), DosError);
    EXPECT_EQ(moving.steps, (std::vector<std::string>{"sweep", "create", "to disk", "check", "check", "move"}));

    ScriptedReplacement done;
    done.finish();
    done.finish();
    EXPECT_EQ(done.steps.size(), 6u);
}

TEST(TemporaryNames, TellTheirWriterAndNothingElseIsOne) {
    const std::string prefix = temporary_prefix("pcboard.dat");
    struct Case {
        const char* entry;
        bool temporary;
        const char* host;
        std::optional<unsigned long> process;
    };
    const Case cases[] = {
        {"pcboard.dat.tidewarden-vm.31346-iRiVWU", true, "vm", 31346},
        {".pcboard.dat.tidewarden-abc123", true, "", std::nullopt},
        {"pcboard.dat.tidewarden-vm.31346-iRiVW", false, "", std::nullopt},
        {"pcboard.dat.tidewarden-vm.31346-iRiVW!", false, "", std::nullopt},
        {"pcboard.dat.tidewarden-v_m.31346-iRiVWU", false, "", std::nullopt},
        {"pcboard.dat.tidewarden-vm.-iRiVWU", false, "", std::nullopt},
        {"pcboard.dat.tidewarden-vm.12345678901234567890123-abcdef", false, "", std::nullopt},
        // No process number of this platform is so big: a board user may make such a name.
        {"pcboard.dat.tidewarden-HOST.18446744073709551616-abcdef", false, "", std::nullopt},
        {"pcboard.dat.tidewarden-HOST.4294967296-abcdef", sizeof(unsigned long) > 4, "HOST",
         sizeof(unsigned long) > 4 ? std::optional<unsigned long>(static_cast<unsigned long>(4294967296ULL))
                                   : std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        auto writer = temporary_writer(c.entry, prefix);
        ASSERT_EQ(writer.has_value(), c.temporary);
        if (!writer) continue;
        EXPECT_EQ(writer->host, c.host);
        EXPECT_EQ(writer->process, c.process);
    }
}

}  // namespace
}  // namespace tw::test

// The replacement's protocol over a double of the platform's steps, and the
// names of temporary files, on every platform.
#include "files/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "files/dos_error.h"
#include "files/temporary_names.h"

namespace tw::test {
namespace {

// Platform steps that record what was done, and fail where told to.
class ScriptedSteps : public ReplacementSteps {
public:
    // The log belongs to the caller and is held by reference, so it must outlive these steps: even
    // the destructor still writes to it.
    ScriptedSteps(std::vector<std::string>& log, std::string failing_step)
        : log_(log), failing_(std::move(failing_step)) {}
    ~ScriptedSteps() override { log_.push_back("let go"); }

    void write(std::string_view) override { step("write"); }
    std::vector<std::string> remove_leftovers(const std::string&) override {
        step("sweep");
        return others_;
    }
    bool still_beside(const std::string& name) override {
        step("look at " + name);
        return looks_left_-- > 0;
    }
    bool must_rewrite_in_place() override { return false; }
    Created create_temporary(const std::string&) override {
        step("create");
        return Created::made;
    }
    void discard_temporary() override { step("discard"); }
    void create_scratch() override { step("scratch"); }
    bool carry_before_content() override { return true; }
    bool carry_after_content() override { return true; }
    void check_read_unchanged() override { step("read unchanged"); }
    void write_to_disk() override { step("to disk"); }
    void check_unchanged() override { step("check"); }
    void check_unchanged_at_server() override { step("at server"); }
    void check_still_reached() override { step("reached"); }
    bool move_into_place() override {
        step("move");
        return true;
    }
    void rewrite_in_place() override { step("rewrite"); }

private:
    // Logs the name before failing, so the step that fails is itself the last one recorded: a
    // failing "create" leaves "sweep", "create".
    void step(const std::string& name) {
        log_.push_back(name);
        if (name == failing_) throw DosError{DosCode::device_io_error, name};
    }

public:
    std::vector<std::string> others_;  // other runs' temporary files the sweep finds
    int looks_left_ = 0;               // how many looks still find them there

private:
    std::vector<std::string>& log_;
    std::string failing_;
};

// A replacement over scripted steps, and what they did.
struct Scripted {
    // Must stay declared before `replacement`: making the replacement already logs "sweep" and
    // "create", and destroying it logs "let go", so the vector has to exist first and go last.
    std::vector<std::string> steps;
    Replacement replacement;
    explicit Scripted(std::string failing_step = "")
        : replacement(std::make_unique<ScriptedSteps>(steps, std::move(failing_step)), "pcboard.dat",
                      "C:\\PCB\\pcboard.dat") {}
};

TEST(Replacement, IsFinishedOnlyOnceItsContentReachedTheDisk) {
    Scripted flushed;
    flushed.replacement.flush_to_disk();
    flushed.replacement.finish();
    EXPECT_EQ(flushed.steps, (std::vector<std::string>{"create", "sweep", "read unchanged", "to disk", "check",
                                                       "at server", "check", "reached", "move"}));

    Scripted failing("to disk");
    EXPECT_THROW(failing.replacement.flush_to_disk(), DosError);
    try {
        failing.replacement.finish();
        ADD_FAILURE() << "finished after its flush failed";
    } catch (const DosError& error) {
        EXPECT_EQ(error.code, DosCode::device_io_error);
        EXPECT_EQ(error.place, "writing C:\\PCB\\pcboard.dat (its new content did not reach the disk)");
    }
    EXPECT_EQ(failing.steps, (std::vector<std::string>{"create", "sweep", "read unchanged", "to disk"}))
        << "nothing was moved";
}

TEST(Replacement, AFailedMoveIsNotTriedAgainNorAFinishedOneDoneTwice) {
    Scripted moving("move");
    EXPECT_THROW(moving.replacement.finish(), DosError);
    EXPECT_THROW(moving.replacement.finish(), DosError);
    EXPECT_EQ(moving.steps, (std::vector<std::string>{"create", "sweep", "read unchanged", "to disk", "check",
                                                      "at server", "check", "reached", "move"}));

    // A folder no longer on the path is never moved into.
    Scripted moved_away("reached");
    EXPECT_THROW(moved_away.replacement.finish(), DosError);
    EXPECT_EQ(std::count(moved_away.steps.begin(), moved_away.steps.end(), "move"), 0);

    Scripted done;
    done.replacement.finish();
    done.replacement.finish();
    EXPECT_EQ(done.steps.size(), 9u);
}

// Each call is taken only in its state: no content once it is complete, none
// after a failure; and the platform's steps let go of what they made however
// the replacement ends, also when its making fails.
TEST(Replacement, TakesEachCallOnlyInItsStateAndLetsGoOfItsStepsOnEveryWayOut) {
    Scripted complete;
    complete.replacement.write("line");
    complete.replacement.flush_to_disk();
    EXPECT_THROW(complete.replacement.write("late"), DosError);
    EXPECT_EQ(std::count(complete.steps.begin(), complete.steps.end(), "write"), 1);

    Scripted failed("write");
    EXPECT_THROW(failed.replacement.write("line"), DosError);
    EXPECT_THROW(failed.replacement.write("more"), DosError);
    EXPECT_EQ(std::count(failed.steps.begin(), failed.steps.end(), "write"), 1);

    std::vector<std::string> log;
    EXPECT_THROW(Replacement(std::make_unique<ScriptedSteps>(log, "create"), "pcboard.dat", "C:\\PCB\\pcboard.dat"),
                 DosError);
    EXPECT_EQ(log, (std::vector<std::string>{"create", "let go"}));
}

// This run as its temporary names tell it, and runs that rank above or below it.
struct Runs {
    TemporaryWriter own =
        *temporary_writer(new_temporary_name(temporary_prefix("pcboard.dat")), temporary_prefix("pcboard.dat"));
    std::string file_of(const std::string& host, unsigned long process) const {
        return "pcboard.dat.tidewarden-" + host + "." + std::to_string(process) + "-AbC123";
    }
    std::string higher() const { return file_of(own.host, *own.process + 1); }
    std::string lower() const { return file_of(own.host, *own.process - 1); }
};

// Another run's temporary file beside the old one, found once this run's own
// is there: a run that ranks lower (or one of unknown rank) gives this one
// nothing to wait for and ends it at once, naming it; one that ranks higher
// is waited for while its file stays, and the replacement goes on once it is
// gone, or ends after the wait for a holder.
TEST(Replacement, AnotherRunBesideTheFileEndsThisOneOrIsWaitedForByRank) {
    const Runs runs;
    struct Case {
        const char* what;
        std::vector<std::string> others;
        int looks;            // how many looks still find them there
        std::string refusal;  // "" when the replacement goes on
    };
    const std::string named = " (another run is updating it: process ";
    const Case cases[] = {
        {"a lower run",
         {runs.lower()},
         0,
         named + std::to_string(*runs.own.process - 1) + " on " + runs.own.host + ")"},
        {"a run of an earlier version",
         {".pcboard.dat.tidewarden-abc123"},
         0,
         " (another run is updating it: a run of an earlier version)"},
        {"a higher run and a lower one",
         {runs.higher(), runs.lower()},
         0,
         named + std::to_string(*runs.own.process - 1) + " on " + runs.own.host + ")"},
        {"a higher run that gives way", {runs.higher()}, 3, ""},
        {"a higher run that stays",
         {runs.higher()},
         1000,
         named + std::to_string(*runs.own.process + 1) + " on " + runs.own.host + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        auto steps = std::make_unique<ScriptedSteps>(log, "");
        steps->others_ = c.others;
        steps->looks_left_ = c.looks;
        const auto start = std::chrono::steady_clock::now();
        try {
            Replacement replacement(std::move(steps), "pcboard.dat", "C:\\PCB\\pcboard.dat");
            EXPECT_EQ(c.refusal, "") << "went on";
            replacement.finish();
            EXPECT_EQ(log.back(), "move");
            EXPECT_EQ(std::count(log.begin(), log.end(), "look at " + runs.higher()), c.looks + 1);
        } catch (const DosError& error) {
            EXPECT_EQ(error.code, DosCode::permission_denied);
            EXPECT_EQ(error.place, "replacing C:\\PCB\\pcboard.dat" + c.refusal);
            EXPECT_EQ(log.back(), "let go") << "the temporary file stays";
            EXPECT_EQ(std::count(log.begin(), log.end(), "write"), 0);
        }
        // Only a higher run that stays is waited for the whole time.
        const bool waited = std::chrono::steady_clock::now() - start >= kHeldFileWait;
        EXPECT_EQ(waited, c.looks == 1000);
    }
}

// The rank of a run, from its temporary file's name: by machine name, then by
// process number on one machine; a name that tells neither ranks nowhere.
TEST(TemporaryNames, RankTheRunsThatWroteThem) {
    const Runs runs;
    const std::string prefix = temporary_prefix("pcboard.dat");
    struct Case {
        std::string entry;
        bool outranks;
    };
    const Case cases[] = {
        {runs.higher(), true},
        {runs.lower(), false},
        {runs.file_of(runs.own.host, *runs.own.process), false},
        {runs.file_of(runs.own.host + "z", 1), true},
        {runs.file_of("-", 999999), false},  // "-" sorts before any machine's name
        {".pcboard.dat.tidewarden-abc123", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(outranks_this_run(*temporary_writer(c.entry, prefix)), c.outranks);
    }
}

TEST(TemporaryNames, TellTheirWriterAndNothingElseIsOne) {
    const std::string prefix = temporary_prefix("pcboard.dat");
    // `host` and `process` count only in rows where `temporary` is true; the loop leaves the other
    // rows before comparing them.
    struct Case {
        const char* entry;
        bool temporary;
        const char* host;
        std::optional<unsigned long> process;
    };
    // The first row splits into host "vm", process 31346 and six closing characters. The refused
    // rows each break one part: five closing characters, a "!" among them, an underscore in the
    // host, no digits, or a number too big. 18446744073709551616 is 2^64, one past the largest
    // 64-bit value, while 4294967296 is 2^32 and fits only where unsigned long has more than four
    // bytes, so that row's expectation depends on the platform.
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
        // ASSERT ends the whole test at the first wrong verdict, so later rows are not tried; the
        // trace above names the row that failed.
        ASSERT_EQ(writer.has_value(), c.temporary);
        if (!writer) continue;
        EXPECT_EQ(writer->host, c.host);
        EXPECT_EQ(writer->process, c.process);
    }
}

}  // namespace
}  // namespace tw::test

// The rewrite in place over files in memory that fail where told to: whatever
// step fails, the file holds its old content again, or the copy of it is kept
// for the next run, which puts it back.
#include "files/rewrite_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace tw::test {
namespace {

// A file in memory whose writes from the `failing_write`-th (from 1) fail,
// `failing_count` of them, or whose cuts or first flush fail; `before_change`
// is called before each change of its bytes.
class MemoryFile : public RandomAccess {
public:
    // A `failing_write` of 0 switches refusals off. Otherwise the writes numbered from it up to
    // `failing_write + failing_count - 1` are refused: 3 with a count of 1 refuses the third write
    // alone, so the writes that put the old content back can succeed.
    explicit MemoryFile(std::string content, int failing_write = 0, int failing_count = 1, bool cut_fails = false,
                        bool first_flush_fails = false)
        : content_(std::move(content)),
          failing_write_(failing_write),
          failing_count_(failing_count),
          cut_fails_(cut_fails),
          flush_fails_(first_flush_fails) {}

    // Reading never fails. It gives what is left, so 4 bytes asked at offset 8 of a 10-byte file
    // set `got` to 2, and an offset at or past the end sets it to 0.
    bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) override {
        got = offset >= content_.size() ? 0 : std::min<std::size_t>(size, content_.size() - offset);
        std::copy_n(content_.data() + offset, got, buffer);
        return true;
    }
    bool write_at(std::string_view bytes, std::uint64_t offset) override {
        // Counted before the refusal is decided, so `writes()` includes refused attempts; a count
        // of 0 means that no write was even tried.
        ++writes_;
        if (failing_write_ && writes_ >= failing_write_ && writes_ < failing_write_ + failing_count_) return false;
        // Called after the refusal check and before the bytes change: a refused write does not
        // reach the hook, and the hook still sees the state that a kill at this moment would
        // leave.
        if (before_change) before_change();
        // A write past the end grows the file: 3 bytes at offset 4 of a 5-byte file make it 7
        // long.
        if (content_.size() < offset + bytes.size()) content_.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), content_.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    // A refused cut leaves the length as it was, and unlike the flush it is refused at each call.
    // Cuts are not counted in `writes()`.
    bool truncate(std::uint64_t size) override {
        if (cut_fails_) return false;
        if (before_change) before_change();
        content_.resize(size);
        return true;
    }
    // The exchange clears the flag as it reads it, so one flush fails and the later ones succeed,
    // among them any flush made after the old content is written back.
    bool flush() override { return !std::exchange(flush_fails_, false); }
    const std::string& content() const { return content_; }
    int writes() const { return writes_; }

    // May stay empty, as calling an empty `std::function` would throw; hence the check before both
    // calls.
    std::function<void()> before_change;

private:
    std::string content_;
    int writes_ = 0;
    int failing_write_;
    int failing_count_;
    bool cut_fails_;
    bool flush_fails_;
};

// A kept copy in memory, which may refuse to be written, kept or removed.
class MemoryCopy : public KeptCopy {
public:
    // Only the first write to the copy is refused, as the count keeps its default of 1.
    MemoryCopy(bool write_fails, bool keep_fails, bool remove_fails)
        : file_("", write_fails ? 1 : 0), keep_fails_(keep_fails), remove_fails_(remove_fails) {}
    RandomAccess& content() override { return file_; }
    // Records the outcome as well as returning it, so `kept()` turns true only when keeping
    // succeeded.
    bool keep() override { return kept_ = !keep_fails_; }
    bool remove() override {
        // A refused removal leaves `kept_` as it was, which is how a copy left behind shows in the
        // test.
        if (remove_fails_) return false;
        removed_ = true;
        kept_ = false;
        return true;
    }
    const std::string& bytes() const { return file_.content(); }
    bool kept() const { return kept_; }
    bool removed() const { return removed_; }

private:
    MemoryFile file_;
    bool keep_fails_, remove_fails_;
    bool kept_ = false, removed_ = false;
};

// Each case sets one failure, runs the rewrite, then checks the result, the file's content and
// whether the copy remains. The hook on the node file checks the order of steps while the rewrite
// runs.
TEST(RewriteInPlace, EveryByteChangesWithTheOldContentKeptAndAFailureEndsOldOrWithTheCopyKept) {
    // The 17 extra bytes leave a last block that is not full. `longer` exceeds this by `kCopyBlock
    // - 17` bytes and `shorter` ends 5 bytes into its second block, so both growth and a cut are
    // exercised.
    const std::string old_content(3 * kCopyBlock + 17, 'o');
    const std::string longer(4 * kCopyBlock, 'n'), shorter(kCopyBlock + 5, 'n');
    // With a first refusal at write 3, this refuses writes 3 to 1002, so putting the old content
    // back fails as well.
    constexpr int kEvery = 1000;
    enum After { old_file, new_file, damaged };
    struct Case {
        const char* what;
        const std::string& new_content;
        int failing_write;  // of the node file, from 1
        int failing_count;
        bool cut_fails;     // the node file's
        bool flush_fails;   // the node file's first
        bool copy_fails;    // the copy of the old content cannot be written
        bool keep_fails;    // or kept
        bool remove_fails;  // or deleted
        Rewrite result;
        After after;
    };
    const Case cases[] = {
        {"longer, undisturbed", longer, 0, 0, false, false, false, false, false, Rewrite::done, new_file},
        {"shorter, undisturbed", shorter, 0, 0, false, false, false, false, false, Rewrite::done, new_file},
        {"longer, its growth refused", longer, 1, 1, false, false, false, false, false, Rewrite::failed, old_file},
        {"longer, one write over the old bytes refused", longer, 3, 1, false, false, false, false, false,
         Rewrite::failed, old_file},
        {"shorter, one write over the old bytes refused", shorter, 2, 1, false, false, false, false, false,
         Rewrite::failed, old_file},
        {"shorter, its cut refused", shorter, 0, 0, true, false, false, false, false, Rewrite::failed, old_file},
        {"the new content not reaching the disk", longer, 0, 0, false, true, false, false, false, Rewrite::failed,
         old_file},
        {"no room for the copy of the old content", shorter, 0, 0, false, false, true, false, false, Rewrite::failed,
         old_file},
        {"the copy not kept", shorter, 0, 0, false, false, false, true, false, Rewrite::failed, old_file},
        {"the disk gone part-way", longer, 3, kEvery, false, false, false, false, false, Rewrite::failed_damaged,
         damaged},
        {"the copy not deleted after", longer, 0, 0, false, false, false, false, true, Rewrite::copy_left, new_file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `old` is a separate object with the same bytes, so changes to `target` do not show in
        // what is read from it.
        MemoryFile target(old_content, c.failing_write, c.failing_count, c.cut_fails, c.flush_fails), old(old_content);
        MemoryFile content(c.new_content);
        MemoryCopy copy(c.copy_fails, c.keep_fails, c.remove_fails);
        // A kill before any change leaves the file old; at any later moment the whole copy is kept for the next run.
        int unguarded_changes = 0;
        // Runs for writes and cuts alike, including those that put the old content back, so the
        // copy must stay whole and kept until the last change. A violation adds 1 and is reported
        // after the call.
        target.before_change = [&] { unguarded_changes += !(copy.kept() && copy.bytes() == old_content); };
        Rewrite result = rewrite_keeping_old(content, target, old, copy, old_content.size(), c.new_content.size());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(unguarded_changes, 0) << "a byte changed while no whole copy of the old content was kept";
        if (c.after == new_file) {
            // Compared inside EXPECT_TRUE, so that a failure does not print several blocks of
            // bytes. A damaged file has no content check at all.
            EXPECT_TRUE(target.content() == c.new_content);
        }
        if (c.after == old_file) {
            EXPECT_TRUE(target.content() == old_content) << "the old content is not back";
        }
        EXPECT_EQ(copy.kept(), c.after == damaged || c.remove_fails) << "the copy outlives only a damaged file";
        // Without a kept copy the node file must not be touched, not even by a refused write.
        if (c.copy_fails || c.keep_fails) {
            EXPECT_EQ(target.writes(), 0);
        }
    }
}

// Each case starts from a whole kept copy and a node file as a kill could leave it: longer than
// the copy, as long, or shorter. Unless writing fails, the old content must come back exactly,
// length included.
TEST(RewriteInPlace, TheNextRunPutsTheKeptContentBackOverWhateverAKillLeft) {
    const std::string old_content(2 * kCopyBlock + 3, 'o');
    const std::string torn_longer = old_content + std::string(100, 'n');
    std::string torn_over = old_content;
    // Overwrites the first block and keeps the length, so the difference shows in the bytes alone,
    // not in the size.
    torn_over.replace(0, kCopyBlock, kCopyBlock, 'n');
    const std::string torn_shorter = std::string(kCopyBlock, 'n') + old_content.substr(kCopyBlock);
    struct Case {
        const char* what;
        std::string left;
        bool write_fails;
        PutBack result;
    };
    const Case cases[] = {
        {"killed before any byte changed", old_content, false, PutBack::already_there},
        {"killed in the growth", torn_longer, false, PutBack::put_back},
        {"killed over the old bytes", torn_over, false, PutBack::put_back},
        {"killed before the cut", torn_shorter + "nn", false, PutBack::put_back},
        {"killed once the new content was whole", std::string(kCopyBlock, 'n'), false, PutBack::put_back},
        {"the disk refusing the write back", torn_over, true, PutBack::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where writing fails, the refusals start at the first write and last for `kCopyBlock`
        // writes, so a second try would not get through at once.
        MemoryFile kept(old_content), target(c.left, c.write_fails ? 1 : 0, kCopyBlock);
        EXPECT_EQ(put_back_kept(kept, old_content.size(), target, c.left.size()), c.result);
        if (c.result != PutBack::failed) {
            EXPECT_TRUE(target.content() == old_content);
        }
        // A file that already matches must be recognised by reading alone.
        if (c.result == PutBack::already_there) {
            EXPECT_EQ(target.writes(), 0);
        }
    }
}

}  // namespace
}  // namespace tw::test

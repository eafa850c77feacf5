// The rewrite in place over files in memory that fail where told to: whatever
// step fails, the file holds its old content again, or the result says it
// may be damaged.
#include "files/rewrite_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tw::test {
namespace {

// A file in memory whose writes from the `failing_write`-th (from 1) fail,
// `failing_count` of them, or whose cuts fail.
class MemoryFile : public RandomAccess {
public:
    explicit MemoryFile(std::string content, int failing_write = 0, int failing_count = 1, bool cut_fails = false)
        : content_(std::move(content)),
          failing_write_(failing_write),
          failing_count_(failing_count),
          cut_fails_(cut_fails) {}

    bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) override {
        got = offset >= content_.size() ? 0 : std::min<std::size_t>(size, content_.size() - offset);
        std::copy_n(content_.data() + offset, got, buffer);
        return true;
    }
    bool write_at(std::string_view bytes, std::uint64_t offset) override {
        ++writes_;
        if (failing_write_ && writes_ >= failing_write_ && writes_ < failing_write_ + failing_count_) return false;
        if (content_.size() < offset + bytes.size()) content_.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), content_.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    bool truncate(std::uint64_t size) override {
        if (cut_fails_) return false;
        content_.resize(size);
        return true;
    }
    const std::string& content() const { return content_; }

private:
    std::string content_;
    int writes_ = 0;
    int failing_write_;
    int failing_count_;
    bool cut_fails_;
};

TEST(RewriteInPlace, AFailurePartWayPutsTheOldContentBackOrSaysTheFileMayBeDamaged) {
    const std::string old_content(3 * kCopyBlock + 17, 'o');
    const std::string longer(4 * kCopyBlock, 'n'), shorter(kCopyBlock + 5, 'n');
    constexpr int kEvery = 1000;
    struct Case {
        const char* what;
        const std::string& new_content;
        int failing_write;  // of the node file, from 1
        int failing_count;
        bool cut_fails;     // the node file's
        bool backup_fails;  // the copy of the old content cannot be written
        Rewrite result;
        bool old_after;     // the node file holds its old content afterwards
    };
    const Case cases[] = {
        {"longer, undisturbed", longer, 0, 0, false, false, Rewrite::done, false},
        {"shorter, undisturbed", shorter, 0, 0, false, false, Rewrite::done, false},
        {"longer, its growth refused", longer, 1, 1, false, false, Rewrite::failed, true},
        {"longer, one write over the old bytes refused", longer, 3, 1, false, false, Rewrite::failed, true},
        {"shorter, one write over the old bytes refused", shorter, 2, 1, false, false, Rewrite::failed, true},
        {"shorter, its cut refused", shorter, 0, 0, true, false, Rewrite::failed, true},
        {"no room for the copy of the old content", shorter, 0, 0, false, true, Rewrite::failed, true},
        {"the disk gone part-way", longer, 3, kEvery, false, false, Rewrite::failed_damaged, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile target(old_content, c.failing_write, c.failing_count, c.cut_fails), old(old_content);
        MemoryFile content(c.new_content), backup("", c.backup_fails ? 1 : 0);
        Rewrite result = rewrite_keeping_old(content, target, old, backup, old_content.size(), c.new_content.size());
        EXPECT_EQ(result, c.result);
        if (c.result == Rewrite::done) EXPECT_TRUE(target.content() == c.new_content);
        if (c.old_after) EXPECT_TRUE(target.content() == old_content) << "the old content is not back";
    }
}

}  // namespace
}  // namespace tw::test

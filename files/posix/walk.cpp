#include "files/posix/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

#include "files/dos_names.h"

namespace tw::posix {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

FolderListings::Base open_base(const std::string& path) {
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (folder && fstat(folder.get(), &st) != 0) {
        int error = errno;
        folder = Fd();
        errno = error;
    }
    return {std::move(folder), {st.st_dev, st.st_ino}};
}

// Walks `path` from its base. Links are followed only while they stay beneath
// the base; a folder entry that matches a DOS name only ignoring case is used
// when it is the only one. Each link followed is checked once its target is
// reached: its owner must be root, the operator, or the owner of that target.
class Walk {
public:
    // `exact_last_name`: the entry's own name, found before, needs no listing to be matched.
    Walk(const HostPath& path, std::string place, bool follow_last_link, FolderListings* listings,
         bool exact_last_name = false)
        : path_(path),
          place_(std::move(place)),
          follow_last_link_(follow_last_link),
          listings_(listings),
          exact_last_name_(exact_last_name) {}

    Found run() {
        FolderListings::Base base = listings_ ? listings_->base(path_.base) : open_base(path_.base);
        base_ = std::move(base.folder);
        base_identity_ = base.identity;
        if (!base_)
            fail(errno == ENOENT ? ENOTDIR : errno, place_,
                 path_.base_name + " is " + path_.base +
                     (path_.base.starts_with('/') || !path_.base_name.starts_with("drive")
                          ? ""
                          : "; give it as a full path, beginning with /"));
        back_to_base();
        for (const std::string& name : path_.names) pending_.push_back({name, true, std::nullopt});
        if (exact_last_name_ && !pending_.empty()) pending_.back().dos = false;
        while (!pending_.empty()) {
            Step step = pending_.front();
            pending_.pop_front();
            bool last = names_left() == 0;
            if (step.link) {
                check_link(*step.link, owner_of(current_.get()));
            } else if (step.name == "..") {
                up();
            } else if (step.name != ".") {
                if (auto found = visit(step, last)) return finish(std::move(*found));
                continue;
            }
            if (last) return finish(folder_itself());
        }
        return finish(folder_itself());
    }

private:
    // A link followed, checked once the walk has reached what it leads to.
    struct Link {
        std::string name;
        uid_t owner;
    };
    struct Step {
        std::string name;
        bool dos;                  // a DOS name, matched ignoring case; a link's target is matched exactly
        std::optional<Link> link;  // no name: the end of this link's target
    };

    std::size_t names_left() const {
        return static_cast<std::size_t>(
            std::count_if(pending_.begin(), pending_.end(), [](const Step& s) { return !s.link; }));
    }

    uid_t owner_of(int folder) {
        struct stat st {};
        if (fstat(folder, &st) != 0) fail(errno, place_);
        return st.st_uid;
    }

    // The kernel's rule for links in shared folders, carried to the whole walk: a
    // link leads only where its owner could have gone on their own.
    void check_link(const Link& link, uid_t target_owner) {
        if (link.owner == 0 || link.owner == geteuid() || link.owner == target_owner) return;
        if (untrusted_link_.empty()) untrusted_link_ = link.name;
    }

    // The links whose targets end at the entry found are checked against it, or,
    // for an entry still to be made, against the folder that will hold it.
    Found finish(Found found) {
        uid_t owner = found.exists ? found.st.st_uid : owner_of(found.folder.get());
        for (const Step& step : pending_)
            if (step.link) check_link(*step.link, owner);
        found.untrusted_link = untrusted_link_;
        found.matched_name = matched_name_;
        return found;
    }

    // Takes one step down; the entry when it is the last.
    std::optional<Found> visit(const Step& step, bool last) {
        int folder = current_.get();
        listing_.reset();
        std::optional<std::string> name = step.dos ? match(folder, step.name, last) : step.name;
        if (step.dos && last && name) matched_name_ = *name;
        struct stat st {};
        if (name && fstatat(folder, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(errno, place_);
            name.reset();
        }
        if (!name) {
            if (!last) fail(ENOTDIR, place_);
            return Found{.folder = std::move(current_),
                         .name = step.name,
                         .exists = false,
                         .st = {},
                         .listing = std::move(listing_),
                         .untrusted_link = {},
                         .matched_name = {}};
        }
        if (S_ISLNK(st.st_mode) && (follow_last_link_ || !last)) {
            follow(folder, *name, st.st_uid);
            return std::nullopt;
        }
        if (last)
            return Found{.folder = std::move(current_),
                         .name = *name,
                         .exists = true,
                         .st = st,
                         .listing = std::move(listing_),
                         .untrusted_link = {},
                         .matched_name = {}};
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, place_);
        Fd next(::openat(folder, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Changed since it was looked at: look again, as often as a link may be followed.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) fail(errno, place_);
            count_link(*name);
            pending_.push_front(step);
            return std::nullopt;
        }
        current_ = std::move(next);
        chain_.push_back(identity(current_.get()));
        return std::nullopt;
    }

    // One folder up, which must be the folder the walk came down from.
    void up() {
        if (chain_.size() == 1) fail(EACCES, place_, "a link leads outside " + path_.base_name);
        chain_.pop_back();
        Fd parent(::openat(current_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent) fail(errno, place_);
        if (identity(parent.get()) != chain_.back()) fail(EACCES, place_, "a folder was moved meanwhile");
        current_ = std::move(parent);
    }

    void back_to_base() {
        current_ = Fd(fcntl(base_.get(), F_DUPFD_CLOEXEC, 0));
        if (!current_) fail(errno, place_);
        chain_ = {base_identity_};
    }

    std::pair<dev_t, ino_t> identity(int folder) {
        struct stat st {};
        if (fstat(folder, &st) != 0) fail(errno, place_);
        return {st.st_dev, st.st_ino};
    }

    // The one entry of `folder` that `dos_name` names. The folder of the last
    // entry is listed afresh: its listing goes on to the sweep of leftovers.
    std::optional<std::string> match(int folder, const std::string& dos_name, bool last) {
        struct stat st {};
        if (!last && listings_ && fstat(folder, &st) == 0) {
            if (auto name = match_dos_name(listings_->of(folder, st, place_), dos_name, place_)) return name;
            // Perhaps made since the listing, within what the folder's time can tell.
            return match_dos_name(listings_->of(folder, st, place_, true), dos_name, place_);
        }
        const bool at_base = chain_.size() == 1;
        listing_ = listings_ && at_base ? FolderListings::list_shared(folder, place_) : list_folder(folder, place_);
        return match_dos_name(*listing_, dos_name, place_);
    }

    // Puts the components of link `name`'s target in its place, and after them the check of the link.
    void follow(int folder, const std::string& name, uid_t owner) {
        count_link(name);
        std::string target(4096, '\0');
        for (;;) {
            ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
            if (length < 0) {
                if (errno == EINVAL) {  // no longer a link: look at it again
                    pending_.push_front({name, false, std::nullopt});
                    return;
                }
                fail(errno, place_);
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) fail(ENOENT, place_);
        std::vector<std::string> parts = split_path(target, '/');
        if (target.front() == '/') {
            parts = beneath_base(parts, name);
            back_to_base();
        }
        if (parts.empty()) parts.push_back(".");
        pending_.push_front({"", false, Link{name, owner}});
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            pending_.push_front({*part, false, std::nullopt});
    }

    void count_link(const std::string& name) {
        if (++links_ > kMostLinks) fail(ELOOP, place_, name + " is a link in a loop");
    }

    // The rest of absolute link target `parts` below the base, which it must name first.
    std::vector<std::string> beneath_base(const std::vector<std::string>& parts, const std::string& link) {
        std::vector<std::vector<std::string>> bases = {
            split_path(std::filesystem::path(path_.base).lexically_normal().string(), '/')};
        std::error_code error;
        auto canonical = std::filesystem::canonical(path_.base, error);
        if (!error) bases.push_back(split_path(canonical.string(), '/'));
        for (const auto& base : bases) {
            if (parts.size() >= base.size() && std::equal(base.begin(), base.end(), parts.begin()))
                return {parts.begin() + static_cast<std::ptrdiff_t>(base.size()), parts.end()};
        }
        fail(EACCES, place_, link + " is a link that leads outside " + path_.base_name);
    }

    Found folder_itself() {
        Found found{.folder = std::move(current_),
                    .name = ".",
                    .exists = true,
                    .st = {},
                    .listing = std::nullopt,
                    .untrusted_link = {},
                    .matched_name = {}};
        if (fstat(found.folder.get(), &found.st) != 0) fail(errno, place_);
        return found;
    }

    const HostPath& path_;
    std::string place_;
    Fd base_;
    std::pair<dev_t, ino_t> base_identity_;
    Fd current_;                                  // the folder being searched
    std::vector<std::pair<dev_t, ino_t>> chain_;  // the folders from the base down to it
    std::deque<Step> pending_;
    std::optional<std::vector<std::string>> listing_;  // of the folder last searched by a DOS name
    int links_ = 0;
    const bool follow_last_link_;
    FolderListings* listings_;
    const bool exact_last_name_;
    std::string matched_name_;  // what the path's last name matched
    std::string untrusted_link_;
};

}  // namespace

FolderListings::Base FolderListings::base(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto known = bases_.find(path);
    if (known == bases_.end()) {
        Base opened = open_base(path);
        if (!opened.folder) return opened;
        known = bases_.emplace(path, std::move(opened)).first;
    }
    Fd copy(fcntl(known->second.folder.get(), F_DUPFD_CLOEXEC, 0));
    return {std::move(copy), known->second.identity};
}

std::vector<std::string> FolderListings::list_shared(int folder, const std::string& place) {
    return list_folder_afresh(folder, place);
}

std::vector<std::string> FolderListings::of(int folder, const struct stat& st, const std::string& place, bool afresh) {
    const Key key{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (!afresh) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (auto known = listings_.find(key); known != listings_.end()) return known->second;
    }
    std::vector<std::string> listing = list_shared(folder, place);
    std::lock_guard<std::mutex> guard(mutex_);
    return listings_.insert_or_assign(key, std::move(listing)).first->second;
}

Found find_file(const HostPath& path, const std::string& place, Purpose purpose, FolderListings* listings) {
    Found found = Walk(path, place, purpose != Purpose::remove, listings).run();
    if (purpose != Purpose::read) refuse_untrusted_link(found, place);
    if (found.exists && !(purpose == Purpose::remove && S_ISLNK(found.st.st_mode)))
        refuse_unless_regular(found.st, place);
    return found;
}

Found find_again(const HostPath& path, const std::string& matched_name, const std::string& place,
                 FolderListings& listings) {
    HostPath again = path;
    if (!again.names.empty() && !matched_name.empty()) again.names.back() = matched_name;
    return Walk(again, place, true, &listings, !matched_name.empty()).run();
}

void refuse_untrusted_link(const Found& found, const std::string& place) {
    if (!found.untrusted_link.empty())
        fail(EACCES, place, found.untrusted_link + " is a link to what its owner does not own");
}

Fd open_found(const Found& found, int flags, const std::string& place, struct stat& st) {
    Fd fd(open_entry(found.folder.get(), found.name, flags));
    if (!fd) fail(errno, place);
    if (fstat(fd.get(), &st) != 0) fail(errno, place);
    refuse_unless_regular(st, place);
    return fd;
}

}  // namespace tw::posix

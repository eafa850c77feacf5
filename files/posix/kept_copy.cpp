#include "files/posix/kept_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/posix/metadata.h"
#include "files/posix/replacement_steps.h"
#include "files/replacement.h"
#include "files/temporary_names.h"

namespace tw::posix {
namespace {

bool rename_entry(int folder, const std::string& from, const std::string& to) {
    auto rename = [&]() -> HostError { return renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno; };
    const HostError error = wait_out_holder(rename(), rename, [](HostError e) { return e == EBUSY; });
    errno = static_cast<int>(error);
    return error == 0;
}

// The run's own folder of kept copies, one a user, in the scratch folder.
std::string own_folder_path() { return scratch_folder() + "/tidewarden-kept-" + std::to_string(geteuid()); }

// That folder, opened where it is this user's and nobody else's: the scratch folder is everyone's.
Fd open_own_folder(bool make) {
    const std::string path = own_folder_path();
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
    Fd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder || fstat(folder.get(), &st) != 0) return Fd();
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return Fd();
    }
    return folder;
}

// A file's name in the run's own folder: its device and inode.
std::string own_name(const struct stat& file) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    return name;
}

}  // namespace

PosixKeptCopy::~PosixKeptCopy() {
    fd_.reset();
    if (!temporary_name_.empty()) remove_closed(folder_.get(), temporary_name_);
}

bool PosixKeptCopy::make(int folder, const struct stat& folder_stat, const std::string& name, const struct stat& file) {
    auto create_in = [&](int in, const std::string& for_name) {
        for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
            fd_ = Fd(temporary_name_.create(in, new_temporary_name(temporary_prefix(for_name)),
                                            O_RDWR | O_CREAT | O_EXCL, 0600));
            if (fd_ || errno != EEXIST) break;
        }
        kept_name_ = new_temporary_name(kept_prefix(for_name));
        return static_cast<bool>(fd_);
    };
    folder_ = Fd(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folder_) return failed(errno);
    const bool beside = !may_not_change(folder, folder_stat.st_dev) && create_in(folder_.get(), name);
    if (!beside) {
        if (!may_not_change(folder, folder_stat.st_dev) && errno != EACCES && errno != EPERM && errno != EROFS)
            return failed(errno);
        // Another run of this user's that empties the folder takes it away: one it took between this run's
        // making of it and the copy's is made again.
        for (int tries = 0; !fd_ && tries < kTemporaryNameTries; ++tries) {
            folder_ = open_own_folder(true);
            if (!folder_ && errno != ENOENT) return failed(errno);
            if (folder_ && !create_in(folder_.get(), own_name(file)) && errno != ENOENT) return failed(errno);
        }
        if (!fd_) return failed(ENOENT);
        own_folder_ = own_folder_path();
    }
    access_ = PosixRandomAccess(fd_.get());
    // Locally root takes no more than a user could; a share's server keeps its own reserve.
    if ((kind_.local || !own_folder_.empty()) && !room_for(fd_.get(), static_cast<std::uint64_t>(file.st_size)))
        return failed(ENOSPC);
    return true;
}

// A file system that renames no open file (SMB) has the copy closed for its
// rename and opened again after.
bool PosixKeptCopy::keep() {
    if (fsync(fd_.get()) != 0) return failed(errno);
    if (kind_.open_files_block_renames && own_folder_.empty() && !fd_.close()) return failed(errno);
    if (!rename_entry(folder_.get(), temporary_name_, kept_name_)) return failed(errno);
    temporary_name_.clear();
    if (!flush_folder(folder_.get())) return failed(errno);
    if (!fd_) {
        fd_ = Fd(open_entry(folder_.get(), kept_name_, O_RDONLY));
        struct stat st {};
        if (!fd_ || fstat(fd_.get(), &st) != 0) return failed(errno);
        if (!S_ISREG(st.st_mode)) return failed(EACCES);
        access_ = PosixRandomAccess(fd_.get());
    }
    return true;
}

// The run's own folder goes too once it is empty: while it is there, every run looks into it at every node.
bool PosixKeptCopy::remove() {
    fd_.reset();
    const std::string name = temporary_name_.empty() ? kept_name_ : std::string(temporary_name_);
    if (!remove_closed(folder_.get(), name)) return failed(errno);
    temporary_name_.clear();
    if (!own_folder_.empty()) rmdir(own_folder_.c_str());
    return true;
}

std::string PosixKeptCopy::shown(const std::string& dos_name) const {
    return own_folder_.empty() ? dos_name_beside(dos_name, kept_name_) : own_folder_ + "/" + kept_name_;
}

namespace {

// A copy this program could have made for the file of status `file`: a
// regular file of one name, owned by the run's user or the file's owner, that
// nobody else may write. Anything else under such a name is left alone.
bool may_be_kept_copy(const struct stat& copy, const struct stat& file) {
    return S_ISREG(copy.st_mode) && copy.st_nlink == 1 && (copy.st_uid == geteuid() || copy.st_uid == file.st_uid) &&
           (copy.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where a file's kept copies may be: its folder under its own name, and the run's own folder under its identity.
struct CopyPlace {
    int folder;
    std::string name;
    const std::vector<std::string>& listing;
    std::string shown_folder;  // for a message: "" where the copy's DOS name is shown
};

// The whole copy of `place` goes back into `name` of `folder`; see put_back_left_copy.
std::string put_back_from(const CopyPlace& place, int folder, const std::string& name, int file, struct stat& st,
                          const std::string& dos_name) {
    const std::string prefix = kept_prefix(place.name);
    const auto live = live_temporary_files(place.folder, prefix, place.listing);
    if (!live.empty())
        fail(EBUSY, "opening " + dos_name,
             "another run is updating it: " + run_of(*temporary_writer(live.front(), prefix)));
    for (const std::string& entry : place.listing) {
        if (!temporary_writer(entry, prefix)) continue;
        Fd copy(open_entry(place.folder, entry, O_RDONLY));
        struct stat copy_stat {};
        if (!copy || fstat(copy.get(), &copy_stat) != 0 || !may_be_kept_copy(copy_stat, st)) continue;
        const std::string copy_name =
            place.shown_folder.empty() ? dos_name_beside(dos_name, entry) : place.shown_folder + "/" + entry;
        Fd target(open_entry(folder, name, O_RDWR));
        struct stat target_stat {};
        if (!target || fstat(target.get(), &target_stat) != 0) fail(errno, "opening " + dos_name);
        if (!same_file(target_stat, st)) fail(EACCES, "opening " + dos_name, "it was changed meanwhile");
        PosixRandomAccess kept(copy.get()), node(target.get());
        const PutBack done = put_back_kept(kept, static_cast<std::uint64_t>(copy_stat.st_size), node,
                                           static_cast<std::uint64_t>(target_stat.st_size));
        if (done == PutBack::failed)
            fail(node.error() ? node.error() : kept.error(), "writing " + dos_name,
                 "its old content, kept by a run that ended, could not be put back: it is in " + copy_name);
        if (fstat(file, &st) != 0) fail(errno, "opening " + dos_name);
        copy.reset();
        if (!remove_closed(place.folder, entry) || !flush_folder(place.folder)) fail(errno, "deleting " + copy_name);
        if (done == PutBack::put_back)
            return dos_name + " was left part-rewritten by a run that ended: its old content is back";
    }
    return "";
}

}  // namespace

std::string put_back_left_copy(int folder, const std::string& name, const std::vector<std::string>& listing, int file,
                               struct stat& st, const std::string& dos_name) {
    std::string done = put_back_from({folder, name, listing, ""}, folder, name, file, st, dos_name);
    if (!done.empty()) return done;
    // The run's own folder is there only where a folder refused a copy: mostly nothing is asked beyond one open.
    Fd own = open_own_folder(false);
    if (!own) return "";
    const std::vector<std::string> own_listing = list_folder(own.get(), "opening " + own_folder_path());
    const std::string identity = own_name(st);
    sweep_leftovers(own.get(), temporary_prefix(identity), own_listing, true, "");
    done = put_back_from({own.get(), identity, own_listing, own_folder_path()}, folder, name, file, st, dos_name);
    rmdir(own_folder_path().c_str());  // once empty: see PosixKeptCopy::remove()
    return done;
}

}  // namespace tw::posix

// The file system on a POSIX machine. A path is walked once, folder by folder,
// without following any link the walk has not checked; the node tree belongs to
// the board's users while the operator may run as root, so each name, link and
// file type found there is treated as untrusted. The rules are written down in
// safety-model.md.
#include "files/file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "files/posix/descriptor.h"
#include "files/posix/file_system_kind.h"
#include "files/posix/holders.h"
#include "files/posix/kept_copy.h"
#include "files/posix/leftovers.h"
#include "files/posix/metadata.h"
#include "files/posix/replacement.h"
#include "files/posix/walk.h"
#include "files/temporary_names.h"

namespace tw {
namespace {

using namespace posix;

class PosixFileSystem;

// A plain file being written: a settings file.
class PosixWriteFile : public WriteFile {
public:
    PosixWriteFile(Fd fd, std::string dos_name) : fd_(std::move(fd)), dos_name_(std::move(dos_name)) {}
    void write(std::string_view bytes) override {
        if (!write_all(fd_.get(), bytes)) fail(errno, "writing " + dos_name_);
    }
    void flush_to_disk() override {
        if (fsync(fd_.get()) != 0) fail(errno, "writing " + dos_name_);
    }
    void finish() override {
        if (fd_ && !fd_.close()) fail(errno, "closing " + dos_name_);
    }

private:
    Fd fd_;
    std::string dos_name_;
};

class PosixReadFile : public ReadFile {
public:
    // `writable`: `fd` was opened for writing too, which then needs no proof.
    PosixReadFile(PosixFileSystem& file_system, HostPath path, Found found, Fd fd, const struct stat& st, bool writable)
        : file_system_(file_system),
          path_(std::move(path)),
          found_(std::move(found)),
          fd_(std::move(fd)),
          st_(st),
          dos_name_(path_.dos_name),
          writable_(writable) {}

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) {
                read_->add(std::string_view(buffer, static_cast<std::size_t>(n)));
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) fail(errno, "reading " + dos_name_);
        }
    }

    FileIdentity identity() const override {
        return {static_cast<std::uint64_t>(st_.st_dev), static_cast<std::uint64_t>(st_.st_ino)};
    }

    std::string check_replaceable() override {
        check_target();
        refuse_other_run();
        checked_ = true;
        if (!found_.listing) return "";
        return put_back_left_copy(found_.folder.get(), found_.name, *found_.listing, fd_.get(), st_, dos_name_);
    }
    void refuse_untrusted_links() override { refuse_untrusted_link(found_, "opening " + dos_name_); }
    // Locally the file stays open: an open file's inode cannot be freed and its
    // number given to another file, so the file found is the file read. On a
    // share it is closed, as a rename over an open file is refused (SMB) or
    // moves it aside (a FUSE client).
    void set_aside() override {
        if (!file_system_kind(fd_.get(), st_.st_dev).local) fd_.reset();
    }
    // Only the same file with the same size and times, the change time too,
    // which no owner can set back; otherwise it is walked to afresh. A file
    // still open is the one its name holds only while the name holds it; one
    // reopened on a share has its bytes compared with the server's before the move.
    bool reopen_as_found() override {
        struct stat now {
        }, named{};
        if (fd_) {
            if (fstat(fd_.get(), &now) != 0 || !unchanged(now, st_) ||
                fstatat(found_.folder.get(), found_.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !same_file(named, now)) {
                fd_.reset();
                return false;
            }
            return true;
        }
        Fd fd(open_entry(found_.folder.get(), found_.name, O_RDONLY));
        if (!fd || fstat(fd.get(), &now) != 0 || !unchanged(now, st_)) return false;
        fd_ = std::move(fd);
        return true;
    }
    std::unique_ptr<WriteFile> replacement() override;

private:
    // Fails unless the file is fit to be replaced and may be opened for writing by this program.
    void check_target();
    void refuse_other_run();

    PosixFileSystem& file_system_;
    HostPath path_;
    Found found_;  // the folder that holds the file, its name there, and what the walk saw on the way
    Fd fd_;
    struct stat st_;
    std::string dos_name_;
    std::shared_ptr<ContentDigest> read_ = std::make_shared<ContentDigest>();
    bool checked_ = false;  // found fit to be replaced, and open for writing by this program
    bool writable_;         // its descriptor may write too
};

class PosixFileSystem : public FileSystem {
public:
    // POSIX has no share modes: `shared` changes nothing.
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool /*shared*/) override {
        std::string place = "opening " + path.dos_name;
        Found found = find_file(path, place, Purpose::read, &listings_);
        if (!found.exists) fail(ENOENT, place);
        struct stat st {};
        Fd fd = open_found(found, O_RDONLY, place, st);
        return std::make_unique<PosixReadFile>(*this, path, std::move(found), std::move(fd), st, false);
    }

    // On a share the descriptor that reads may also write, which proves the
    // write in the same round trip; locally it only reads, as the look for a
    // writer that the checks make through it would otherwise find the run
    // itself. One refused writing is opened to read, so that the checks say
    // why (read-only, say) as they do for any other.
    std::unique_ptr<ReadFile> open_to_replace(const HostPath& path) override {
        std::string place = "opening " + path.dos_name;
        Found found = find_file(path, place, Purpose::read, &listings_);
        if (!found.exists) fail(ENOENT, place);
        struct stat st {};
        if (!file_system_kind(found.folder.get(), found.st.st_dev).local) {
            Fd fd(open_entry(found.folder.get(), found.name, O_RDWR));
            if (fd) {
                if (fstat(fd.get(), &st) != 0) fail(errno, place);
                refuse_unless_regular(st, place);
                return std::make_unique<PosixReadFile>(*this, path, std::move(found), std::move(fd), st, true);
            }
        }
        Fd fd = open_found(found, O_RDONLY, place, st);
        return std::make_unique<PosixReadFile>(*this, path, std::move(found), std::move(fd), st, false);
    }

    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        std::string place = "opening " + path.dos_name;
        Found found = find_file(path, place, Purpose::change, &listings_);
        struct stat st {};
        Fd fd;
        if (found.exists) {
            refuse_read_only(found.st, place);
            fd = open_found(found, append ? O_RDWR : O_WRONLY | O_TRUNC, place, st);
        } else {
            fd = Fd(open_entry(found.folder.get(), found.name, O_RDWR | O_CREAT | O_EXCL, 0666));
            if (!fd) {
                int error = errno;
                fail(error, place, error == EACCES || error == EPERM ? kFolderNotWritable : "");
            }
        }
        if (append) go_to_end(fd.get(), place);
        return std::make_unique<PosixWriteFile>(std::move(fd), path.dos_name);
    }

    void remove(const HostPath& path) override {
        std::string place = "deleting " + path.dos_name;
        Found found = find_file(path, place, Purpose::remove, &listings_);
        if (!found.exists) fail(ENOENT, place);
        refuse_read_only(found.st, place);
        if (unlinkat(found.folder.get(), found.name.c_str(), 0) != 0) fail(errno, place);
    }

    void commit() override { commits_.commit(); }

    FolderCommits& commits() { return commits_; }

    // Whether `path`, walked again from its drive's folder, still leads to
    // where `found` was: its name, in the folder of the status given.
    std::function<bool(const struct stat&)> path_check(const HostPath& path, const Found& found) {
        return [this, path, name = found.name, matched = found.matched_name](const struct stat& folder) {
            try {
                const Found again = find_again(path, matched, "replacing " + path.dos_name, listings_);
                struct stat now {};
                return again.name == name && fstat(again.folder.get(), &now) == 0 && same_file(now, folder);
            } catch (const DosError&) {
                return false;  // the path leads nowhere now, so not there
            }
        };
    }

private:
    // Append goes on at the end, or at a Ctrl-Z among the last 128 bytes,
    // whatever stood behind it never readable.
    static void go_to_end(int fd, const std::string& place) {
        PosixRandomAccess file(fd);
        std::uint64_t end = 0;
        if (!end_for_append(file, static_cast<std::uint64_t>(lseek(fd, 0, SEEK_END)), end)) fail(file.error(), place);
        lseek(fd, static_cast<off_t>(end), SEEK_SET);
    }

    FolderCommits commits_;
    FolderListings listings_;  // of the folders on the way, for the run
};

void PosixReadFile::check_target() {
    std::string place = "opening " + dos_name_;
    refuse_untrusted_link(found_, place);
    refuse_read_only(st_, place);
    if (may_not_change(fd_.get(), st_.st_dev)) fail(EPERM, place);
    // A writer that keeps the file open would write into a file the run deleted: one there before the run is
    // found here, before any node changes. On a share no lease shows it, but /proc shows one of this machine.
    const bool held = file_system_kind(fd_.get(), st_.st_dev).local ? held_open_for_writing_through_a_wait(fd_.get())
                                                                    : held_for_writing_here(st_);
    if (held) fail(EBUSY, place, kHeldForWriting);
    // The old file open for writing: any refusal of it shows before anything is written.
    if (writable_) return;
    struct stat target_stat {};
    Fd target(open_entry(found_.folder.get(), found_.name, O_WRONLY));
    if (!target) fail(errno, place);
    if (fstat(target.get(), &target_stat) != 0) fail(errno, place);
    if (!same_file(target_stat, st_)) fail(EACCES, place, "it was changed meanwhile");
}

// Another run updating it now, as the walk's listing shows, is found before
// any node changes; one that starts later is met by the replacement itself.
void PosixReadFile::refuse_other_run() {
    if (!found_.listing) return;
    const std::string prefix = temporary_prefix(found_.name);
    const auto live = live_temporary_files(found_.folder.get(), prefix, *found_.listing);
    if (!live.empty())
        fail(EBUSY, "opening " + dos_name_,
             "another run is updating it: " + run_of(*temporary_writer(live.front(), prefix)));
}

std::unique_ptr<WriteFile> PosixReadFile::replacement() {
    std::string place = "opening " + dos_name_;
    // A file the checks found fit is not opened for writing again: nothing here needs it open so.
    if (!checked_) check_target();
    Fd folder(fcntl(found_.folder.get(), F_DUPFD_CLOEXEC, 0));
    Fd old_file(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder || !old_file) fail(errno, place);
    return make_replacement(file_system_.commits(), {.folder = std::move(folder),
                                                     .name = found_.name,
                                                     .old_file = std::move(old_file),
                                                     .opened_stat = st_,
                                                     .dos_name = dos_name_,
                                                     .read = read_,
                                                     .leads_here = file_system_.path_check(path_, found_)});
}

}  // namespace

std::string machine_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

// Linux gives no process a number above PID_MAX_LIMIT, whatever pid_max says.
unsigned long highest_process_number() {
#ifdef __linux__
    return sizeof(long) > 4 ? 4UL * 1024 * 1024 : 32768;
#else
    return static_cast<unsigned long>(std::numeric_limits<pid_t>::max());
#endif
}

// A process of another user's answers EPERM: it runs too.
bool process_running(unsigned long process) {
    if (process == 0 || process > highest_process_number()) return false;
    return kill(static_cast<pid_t>(process), 0) == 0 || errno == EPERM;
}

std::unique_ptr<FileSystem> make_host_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace tw

/*
 * Wraps POSIX calls for the file layer in two styles: some functions throw a DosError through
 * fail, which picks its code with dos_code, while others return false, -1 or nothing and leave the
 * host error for the caller to report. Entries are opened relative to a folder descriptor, so a
 * folder already reached is not looked up by path again. Listings run on a second descriptor that
 * names_in closes, leaving the caller's own open. PosixRandomAccess keeps the first error of its
 * calls, and shares write_all with plain files.
 */
#include "files/posix/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "files/dos_error.h"

namespace tw::posix {

// ELOOP is what open_entry gets for a link, since it opens with O_NOFOLLOW, so a link shows as an
// access error and not as a missing file. A host error without a case here, such as EIO, ends as
// device_io_error.
DosCode dos_code(int errno_value) {
    switch (errno_value) {
        case ENOENT: return DosCode::file_not_found;
        case ENOTDIR: return DosCode::path_not_found;
        case ENAMETOOLONG: return DosCode::bad_file_name;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR: return DosCode::path_file_access_error;
        case EBUSY:
        case ETXTBSY:
        case EAGAIN: return DosCode::permission_denied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return DosCode::disk_full;
        case EMFILE:
        case ENFILE: return DosCode::too_many_files;
        case ENOMEM: return DosCode::out_of_memory;
        case EEXIST: return DosCode::file_already_exists;
        case ENOMEDIUM: return DosCode::disk_not_ready;
        default: return DosCode::device_io_error;
    }
}

// The errno comes in as an argument, so building the strings cannot disturb it. Place "opening X"
// with detail "it is read-only" gives "opening X (it is read-only)".
[[noreturn]] void fail(int error, const std::string& place, const std::string& detail) {
    throw DosError{dos_code(error), detail.empty() ? place : place + " (" + detail + ")"};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_content(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool unchanged(const struct stat& now, const struct stat& then) {
    return same_file(now, then) && same_content(now, then) && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

std::string kind_of(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a regular file";
}

void refuse_unless_regular(const struct stat& st, const std::string& place) {
    // Folders are tested first because kind_of has no word for them and would only say "not a
    // regular file".
    if (S_ISDIR(st.st_mode)) fail(EISDIR, place, "it is a folder");
    if (!S_ISREG(st.st_mode)) fail(EACCES, place, "it is " + kind_of(st));
}

void refuse_read_only(const struct stat& st, const std::string& place) {
    // Looks at the mode bit and not at what the process may do: 0444 is refused even for root,
    // 0644 passes.
    if (!(st.st_mode & S_IWUSR)) fail(EACCES, place, "it is read-only");
}

int open_entry(int folder, const std::string& name, int flags, mode_t mode) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for its other end, and
    // O_NOCTTY keeps a terminal from becoming the run's controlling one. The mode counts only when
    // the flags create a file.
    return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

namespace {

// The names in the folder open as `listing`, a descriptor this takes and closes.
#if defined(__linux__) && defined(__GLIBC__)
// Read straight from the descriptor: fdopendir() asks for its status and its
// flags first, three calls a listing that tell nothing here.
std::vector<std::string> names_in(int listing, const std::string& place) {
    std::vector<std::string> names;
    std::vector<char> buffer(32 * 1024);
    for (;;) {
        const ssize_t got = getdents64(listing, buffer.data(), buffer.size());
        // A folder deleted meanwhile lists as empty, as readdir() has it.
        if (got == 0 || (got < 0 && errno == ENOENT)) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close() may set errno anew.
            const int error = errno;
            ::close(listing);
            fail(error, place);
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
            // Records vary in length with their names, so the step to the next one is the length
            // the record itself gives.
            at += entry->d_reclen;
        }
    }
    ::close(listing);
    return names;
}
#else
std::vector<std::string> names_in(int listing, const std::string& place) {
    // On success the stream owns the descriptor and closedir() closes it; on failure it is still
    // ours to close.
    DIR* dir = fdopendir(listing);
    if (!dir) {
        int error = errno;
        ::close(listing);
        fail(error, place);
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
    return names;
}
#endif

}  // namespace

std::vector<std::string> list_folder(int folder, const std::string& place) {
    // A second descriptor of the same open folder, read from its start: on a
    // share, opening the folder again would cost round trips of its own.
    int listing = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) fail(errno, place);
    // A duplicate shares its read position with `folder`, which an earlier listing left at the
    // end; without the rewind a second listing would come back empty. For the same reason two
    // listings of one descriptor must not overlap.
    lseek(listing, 0, SEEK_SET);
    return names_in(listing, place);
}

std::vector<std::string> list_folder_afresh(int folder, const std::string& place) {
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) fail(errno, place);
    return names_in(listing, place);
}

int unnamed_scratch_file(const std::string& folder) {
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors can mean that the kernel or file system has no O_TMPFILE, so a named file
    // is tried instead. Any other, such as EACCES, goes back to the caller as -1.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name = folder + "/.tidewarden-XXXXXX";
    // mkostemp() writes the name it chose into `name`, which the unlink below then uses. The
    // content lives on until the descriptor is closed.
    int scratch = mkostemp(name.data(), O_CLOEXEC);
    if (scratch >= 0) unlink(name.c_str());
    return scratch;
}

bool write_all(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n =
            offset < 0 ? ::write(fd, bytes.data(), bytes.size()) : pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write may take only part: of 10 bytes for offset 100, 4 written leave 6 for offset
        // 104. With a negative offset the file's own position moves on instead.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset >= 0) offset += n;
    }
    return true;
}

bool PosixRandomAccess::read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) {
    for (;;) {
        ssize_t n = pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return keep(errno);
        got = static_cast<std::size_t>(n);
        // Fewer bytes than asked for still succeed, with `got` telling how many; only none at all
        // counts as an error.
        return n > 0 || keep(EIO);  // the content ended early
    }
}

bool PosixRandomAccess::write_at(std::string_view bytes, std::uint64_t offset) {
    return write_all(fd_, bytes, static_cast<off_t>(offset)) || keep(errno);
}

bool PosixRandomAccess::truncate(std::uint64_t size) {
    return ftruncate(fd_, static_cast<off_t>(size)) == 0 || keep(errno);
}

bool flush_folder(int folder) { return fsync(folder) == 0 || errno == EINVAL || errno == EROFS; }

bool PosixRandomAccess::flush() { return fsync(fd_) == 0 || keep(errno); }

std::optional<ContentDigest> digest_of_start(int fd, const ContentDigest& like, std::uint64_t length) {
    ContentDigest digest = like.restarted();
    std::string block(kCopyBlock, '\0');
    while (digest.size() < length) {
        // The digest's size doubles as the read offset, and the last block is cut so that no byte
        // past `length` is added.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - digest.size(), block.size()));
        ssize_t got = pread(fd, block.data(), wanted, static_cast<off_t>(digest.size()));
        if (got < 0) return std::nullopt;
        // A file shorter than `length` gives a digest of what is there, which the caller can tell
        // by its size.
        if (got == 0) break;
        digest.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    return digest;
}

}  // namespace tw::posix

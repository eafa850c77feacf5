// The POSIX file layer's plain tools: descriptors that close themselves, host
// errors as DOS messages, opens that never follow a link or wait on a device,
// folder listings, and reads and writes at offsets.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/content_digest.h"
#include "files/dos_error.h"
#include "files/rewrite_in_place.h"

namespace tw::posix {

// An open descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and tells whether that went well.
    bool close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_ = -1;
};

// The DOS error for host error `errno_value`.
DosCode dos_code(int errno_value);
// Throws the DosError for host error `error` at `place`, with `detail` in brackets when given.
[[noreturn]] void fail(int error, const std::string& place, const std::string& detail = "");

bool same_file(const struct stat& a, const struct stat& b);
// The same size and modification time: no write came between.
bool same_content(const struct stat& a, const struct stat& b);
// The same file, as `then` saw it: of the same size and times, the change time
// too, which no owner can set back and which every change of owner, mode,
// access list or attribute moves.
bool unchanged(const struct stat& now, const struct stat& then);
// What a folder entry that is no regular file is, for the message that refuses it.
std::string kind_of(const struct stat& st);
// Only a regular file is a node file or a settings file.
void refuse_unless_regular(const struct stat& st, const std::string& place);
// The DOS read-only attribute: a file without its owner's write permission, honoured even for root.
void refuse_read_only(const struct stat& st, const std::string& place);

// Opens `name` in `folder` without following a link and without waiting on a FIFO or device.
int open_entry(int folder, const std::string& name, int flags, mode_t mode = 0);
// The names in `folder`, read from its start through a second descriptor of it.
std::vector<std::string> list_folder(int folder, const std::string& place);
// The same through a description of its own, opened again: a client that
// lists a folder once an open (smbnetfs) lists it anew.
std::vector<std::string> list_folder_afresh(int folder, const std::string& place);
// A file of no name in `folder`, which vanishes when closed; -1 with errno on failure.
int unnamed_scratch_file(const std::string& folder);
// Writes `folder`'s entries to disk. A file system that cannot flush a folder
// at all says so with EINVAL (or EROFS): that is no failure.
bool flush_folder(int folder);
// Writes all of `bytes` at `offset`, or at the end for a negative one.
bool write_all(int fd, std::string_view bytes, off_t offset = -1);
// The digest, under the key of `like`, of the first `length` bytes of `fd`
// (fewer at its end); nothing with errno where it cannot be read.
std::optional<ContentDigest> digest_of_start(int fd, const ContentDigest& like, std::uint64_t length);

// A descriptor read and written at offsets; keeps the first errno of a failing call.
class PosixRandomAccess : public RandomAccess {
public:
    explicit PosixRandomAccess(int fd) : fd_(fd) {}
    bool read_at(char* buffer, std::size_t size, std::uint64_t offset, std::size_t& got) override;
    bool write_at(std::string_view bytes, std::uint64_t offset) override;
    bool truncate(std::uint64_t size) override;
    bool flush() override;
    int error() const { return error_; }

private:
    bool keep(int error) {
        if (error_ == 0) error_ = error;
        return false;
    }
    int fd_;
    int error_ = 0;
};

}  // namespace tw::posix

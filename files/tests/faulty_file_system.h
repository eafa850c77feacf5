// The host's file system with a failure that a real disk cannot be made to
// give on demand: a test double for flows that must end well when it comes.
#pragma once

#include <memory>
#include <optional>

#include "files/dos_error.h"
#include "files/file_system.h"

namespace tw::test {

class FaultyFileSystem : public FileSystem {
public:
    // Every call goes to the host's file system; commit() then fails with `commit_failure`.
    explicit FaultyFileSystem(DosError commit_failure) : commit_failure_(std::move(commit_failure)) {}

    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        return host_->open_read(path, shared);
    }
    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        return host_->open_write(path, append);
    }
    void remove(const HostPath& path) override { host_->remove(path); }
    void commit() override {
        host_->commit();
        throw commit_failure_;
    }

private:
    std::unique_ptr<FileSystem> host_ = make_host_file_system();
    DosError commit_failure_;
};

}  // namespace tw::test

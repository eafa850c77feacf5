// The host's file system with every call passed through: the base of test
// doubles that change one call and leave the others as the host has them.
#pragma once

#include <memory>

#include "files/file_system.h"

namespace tw::test {

class PassingFileSystem : public FileSystem {
public:
    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        return host_->open_read(path, shared);
    }
    std::unique_ptr<WriteFile> open_write(const HostPath& path, bool append) override {
        return host_->open_write(path, append);
    }
    void remove(const HostPath& path) override { host_->remove(path); }
    void commit() override { host_->commit(); }

private:
    std::unique_ptr<FileSystem> host_ = make_host_file_system();
};

}  // namespace tw::test

// The host's file system with failures that a real disk cannot be made to
// give on demand: a test double for flows that must end well when they come.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "files/dos_error.h"
#include "files/file_system.h"
#include "files/tests/passing_file_system.h"

namespace tw::test {

class FaultyFileSystem : public PassingFileSystem {
public:
    // Every call goes to the host's file system, but for the failures asked for.
    FaultyFileSystem() = default;
    // commit() fails with `commit_failure`, after the host's commit.
    explicit FaultyFileSystem(DosError commit_failure) : commit_failure_(std::move(commit_failure)) {}

    // Opening a file named `name` (its last name, as the program gave it) for reading fails with `failure`.
    void refuse_opening(const std::string& name, DosError failure) { refused_.insert_or_assign(name, failure); }

    std::unique_ptr<ReadFile> open_read(const HostPath& path, bool shared) override {
        if (!path.names.empty())
            if (auto refused = refused_.find(path.names.back()); refused != refused_.end()) throw refused->second;
        return PassingFileSystem::open_read(path, shared);
    }
    void commit() override {
        PassingFileSystem::commit();
        if (commit_failure_) throw *commit_failure_;
    }

private:
    std::optional<DosError> commit_failure_;
    std::map<std::string, DosError> refused_;
};

}  // namespace tw::test

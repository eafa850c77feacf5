#include "files/posix/folder_commits.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "files/dos_error.h"
#include "files/helper_thread.h"

namespace tw::posix {
namespace {

constexpr std::size_t kFolderFlushThreads = 8;

}  // namespace

void FolderCommits::add(Fd folder, const struct stat& folder_stat, std::string dos_name) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (noted_.insert({folder_stat.st_dev, folder_stat.st_ino}).second)
        uncommitted_.push_back({std::move(folder), std::move(dos_name)});
}

void FolderCommits::commit() {
    // Each flush mostly waits on the disk, and the disk takes flushes that come
    // together at once: a few threads flush the folders side by side, each folder once.
    std::vector<Folder> folders;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        folders = std::move(uncommitted_);
        uncommitted_.clear();
        noted_.clear();
    }
    std::mutex failure_mutex;
    std::optional<DosError> failure;
    std::atomic<std::size_t> next{0};
    auto flush_folders = [&] {
        for (std::size_t i; (i = next++) < folders.size();) {
            // Any failure but that of a file system that flushes no folder may lose the name.
            if (flush_folder(folders[i].fd.get())) continue;
            std::lock_guard<std::mutex> guard(failure_mutex);
            if (!failure) failure = DosError{dos_code(errno), "writing the folder of " + folders[i].dos_name};
        }
    };
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < std::min(kFolderFlushThreads, folders.size()))
            helpers.push_back(start_helper_thread(flush_folders));
    } catch (const std::system_error&) {
        // no more threads to be had: fewer of them flush it all
    }
    flush_folders();
    for (std::thread& helper : helpers) helper.join();
    if (failure) throw *failure;
}

}  // namespace tw::posix

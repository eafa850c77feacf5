/*
 * Gives a floor cost for replacing every node file. Helper threads copy and flush the files in
 * whatever order they finish, while the calling thread waits for each node in turn and does the
 * renames itself. A flag per node, guarded by one mutex, hands each file from helper to caller.
 * Folder descriptors opened at the start serve all phases and are closed last.
 */
#include "bench/floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "updater/tests/node_tree.h"

namespace tw::bench {

void bare_replacements(const std::string& tree_folder, int nodes, FloorWork work) {
    const std::size_t count = static_cast<std::size_t>(nodes);
    std::vector<int> folders(count + 1, -1);
    for (int node = 1; node <= nodes; ++node) {
        folders[static_cast<std::size_t>(node)] =
            ::open((tree_folder + "/" + test::node_folder(node)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folders[static_cast<std::size_t>(node)] < 0) std::abort();
    }
    std::mutex mutex;
    std::condition_variable flushed_one;
    // Nodes count from 1, so slot 0 stays unused. vector<bool> packs neighbours into shared words,
    // so even flags of different nodes need the mutex.
    std::vector<bool> flushed(count + 1, false);
    std::atomic<int> next{1};
    auto prepare = [&] {
        std::vector<char> buffer(1 << 16);
        for (int node; (node = next++) <= nodes;) {
            const int folder = folders[static_cast<std::size_t>(node)];
            int in = ::openat(folder, "pcboard.dat", O_RDONLY | O_CLOEXEC);
            int out = ::openat(folder, "pcboard.dat.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (in < 0 || out < 0) std::abort();
            for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
                if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) std::abort();
            ::close(in);
            // The flush must succeed before the flag is set, since the flag is what permits the
            // rename.
            if (fsync(out) != 0) std::abort();
            ::close(out);
            std::lock_guard lock(mutex);
            flushed[static_cast<std::size_t>(node)] = true;
            flushed_one.notify_one();
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 0; i < work.in_flight; ++i) helpers.emplace_back(prepare);
    for (int node = 1; node <= nodes; ++node) {
        {
            // The inner block drops the lock before the rename, so helpers can go on reporting
            // meanwhile. A node flushed early keeps its flag, and its wait returns at once.
            std::unique_lock lock(mutex);
            flushed_one.wait(lock, [&] { return flushed[static_cast<std::size_t>(node)]; });
        }
        const int folder = folders[static_cast<std::size_t>(node)];
        // SMB refuses the rename while the client still holds either file, which it lets go a moment after the close.
        for (int tries = 0; renameat(folder, "pcboard.dat.new", folder, "pcboard.dat") != 0; ++tries) {
            // At most 200 pauses of 10 ms, about two seconds for one node.
            if (errno != EBUSY || tries == 200) std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (std::thread& helper : helpers) helper.join();
    if (work.folder_flushes) {
        std::atomic<int> next_folder{1};
        auto flush_folders = [&] {
            // EINVAL is tolerated because fsync gives it for descriptors that cannot be
            // synchronised.
            for (int node; (node = next_folder++) <= nodes;)
                if (fsync(folders[static_cast<std::size_t>(node)]) != 0 && errno != EINVAL) std::abort();
        };
        std::vector<std::thread> flushers;
        for (int i = 0; i < work.in_flight; ++i) flushers.emplace_back(flush_folders);
        for (std::thread& flusher : flushers) flusher.join();
    }
    for (int node = 1; node <= nodes; ++node) ::close(folders[static_cast<std::size_t>(node)]);
}

}  // namespace tw::bench

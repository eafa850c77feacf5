/*
 * Runs check_replaceable on the paths through on_threads, then returns the notes that are not
 * empty or rethrows the failure with them added.
 */
#include "updater/node_checks.h"

#include "files/dos_error.h"
#include "updater/node_threads.h"

namespace tw {

std::vector<std::string> check_every_node(Files& files, const std::vector<std::string>& paths, std::size_t threads,
                                          const std::function<void(std::size_t index)>& while_waiting) {
    // Sized before the threads start: each check writes only its own slot, so no lock is needed
    // and node order holds.
    std::vector<std::string> put_right(paths.size());
    try {
        on_threads(
            paths.size(), threads,
            [&](std::size_t index, std::size_t) { put_right[index] = files.check_replaceable(paths[index]); },
            while_waiting);
    } catch (DosError& error) {
        // What the checks put right before the failure is done all the same.
        std::string done;
        // Notes A and B give " (A; B"; the bracket is closed below.
        for (const std::string& note : put_right)
            if (!note.empty()) done += (done.empty() ? " (" : "; ") + note;
        error.place += "; no node was changed" + (done.empty() ? "" : done + ")");
        throw;
    }
    std::erase(put_right, std::string());
    return put_right;
}

}  // namespace tw

/*
 * Runs check_replaceable on each path through on_threads and adds to a DOS error that no node was
 * changed.
 */
#include "updater/node_checks.h"

#include "files/dos_error.h"
#include "updater/node_threads.h"

namespace tw {

void check_every_node(Files& files, const std::vector<std::string>& paths, std::size_t threads) {
    try {
        on_threads(paths.size(), threads, [&](std::size_t index, std::size_t) { files.check_replaceable(paths[index]); });
    } catch (DosError& error) {
        // Caught by reference, so the bare throw passes on the lengthened place.
        error.place += "; no node was changed";
        throw;
    }
}

}  // namespace tw

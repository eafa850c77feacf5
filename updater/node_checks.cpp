#include "updater/node_checks.h"

#include "files/dos_error.h"
#include "updater/node_threads.h"

namespace tw {

void check_every_node(Files& files, const std::vector<std::string>& paths, std::size_t threads) {
    auto failures = on_threads(paths.size(), threads,
                               [&](std::size_t index, std::size_t) { files.check_replaceable(paths[index]); });
    for (const std::exception_ptr& failure : failures) {
        if (!failure) continue;
        try {
            std::rethrow_exception(failure);
        } catch (DosError& error) {
            error.place += "; no node was changed";
            throw;
        }
    }
}

}  // namespace tw

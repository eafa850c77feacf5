#include "updater/node_checks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "files/dos_error.h"

namespace tw {

void check_every_node(Files& files, const std::vector<std::string>& paths, std::size_t threads) {
    std::vector<std::exception_ptr> failures(paths.size());
    std::atomic<std::size_t> next{0};
    auto check = [&] {
        for (std::size_t index = next++; index < paths.size(); index = next++) {
            try {
                files.check_replaceable(paths[index]);
            } catch (...) {
                failures[index] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> checkers;
    try {
        for (std::size_t started = 1; started < std::min(threads, paths.size()); ++started) checkers.emplace_back(check);
    } catch (const std::system_error&) {
        // no more threads to be had: those there are, and this one, check the rest
    }
    check();
    for (std::thread& checker : checkers) checker.join();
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

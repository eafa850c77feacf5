/*
 * Builds the null-terminated pointer arrays that execve expects, and merges the variables of a
 * test into a small inherited environment.
 */
#include "tests/harness/exec_list.h"

#include <cstdlib>

namespace tw::test {

ExecList::ExecList(std::vector<std::string> items) : items_(std::move(items)) {}

char** ExecList::data() {
    // Rebuilt on each call, so a second call doesn't append to the first one's pointers.
    pointers_.clear();
    for (auto& item : items_) pointers_.push_back(item.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

ExecList program_environment(const std::map<std::string, std::string>& variables) {
    std::map<std::string, std::string> all = {{"LANG", "C.UTF-8"}};
    // An unset variable is left out, not passed as empty.
    for (const char* inherited : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(inherited)) all[inherited] = value;
    for (const auto& [name, value] : variables) all[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : all) entries.push_back(name + "=" + value);
    return ExecList(std::move(entries));
}

}  // namespace tw::test

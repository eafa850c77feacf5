// Arguments and environments for execve, prepared before fork: after it a
// child makes only exec-safe calls.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw::test {

// Texts as execve takes them: a pointer to each, then a null pointer.
class ExecList {
public:
    explicit ExecList(std::vector<std::string> items);
    // Valid as long as the list is neither changed nor moved.
    char** data();

private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

// The environment of a program under test: LANG=C.UTF-8 and the inherited
// PATH, HOME and sanitizer options, with `variables` over them.
ExecList program_environment(const std::map<std::string, std::string>& variables);

}  // namespace tw::test

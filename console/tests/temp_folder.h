// Real files in a folder of their own, removed after the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // `relative` under the folder, made with its parent folders.
    std::string write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    std::string make_folder(const std::string& relative) const;
    // How many entries the folder `relative` holds.
    int entry_count(const std::string& relative) const;

private:
    std::string path_;
};

// Makes `folder` refuse new entries while its files stay writable; false when
// this machine cannot (an unprivileged user's chmod, or root's immutable flag).
bool refuse_new_files(const std::string& folder);

// Runs `body` in a child process whose files may not grow past `bytes`, and
// returns the child's exit code.
int run_with_file_size_limit(long bytes, const std::function<int()>& body);

// `count` CR LF lines "line 1", "line 2" ...
std::string numbered_lines(int count);
// The content split at CR LF; a last line without CR LF is kept.
std::vector<std::string> crlf_lines(const std::string& content);

}  // namespace tw::test

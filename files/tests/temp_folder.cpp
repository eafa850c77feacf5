/*
 * Keeps a test's files in a randomly named folder that lives as long as its TempFolder object. The
 * constructor settles path_, and the file methods reach their entries by joining a relative name
 * to it through under(). The destructor has the platform's allow_removal lift restrictions before
 * it deletes the tree. The free functions build and split the CR LF text that tests compare.
 */
#include "files/tests/temp_folder.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "files/temporary_names.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// `relative` under `folder`, its names read as UTF-8 on every platform (on Windows a
// narrow path would be read in the ANSI code page).
fs::path under(const std::string& folder, const std::string& relative) {
    return fs::path(folder) / fs::path(std::u8string(relative.begin(), relative.end()));
}

}  // namespace

TempFolder::TempFolder() : TempFolder(fs::temp_directory_path().string()) {}

TempFolder::TempFolder(const std::string& parent) {
    std::mt19937_64 random{std::random_device{}()};
    for (int tries = 0; tries < 100; ++tries) {
        fs::path candidate = fs::path(parent) / ("tidewarden-" + std::to_string(random() % 1000000000));
        std::error_code error;
        // False also when the folder already exists, so a name in use leads to another try, and
        // the destructor deletes only a folder made here.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + parent);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    allow_removal(path_);
    // The error code overload keeps a failed deletion from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const {
    fs::path full = under(path_, relative);
    fs::create_directories(full.parent_path());
    // Binary mode keeps CR LF as given, and the unnamed stream closes at the end of this
    // statement, so the content is handed over before the path is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

std::string TempFolder::read(const std::string& relative) const {
    // A file that cannot be opened reads as "", the same as an empty one; exists() tells them
    // apart.
    std::ifstream in(under(path_, relative), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempFolder::exists(const std::string& relative) const { return fs::exists(under(path_, relative)); }

std::string TempFolder::make_folder(const std::string& relative) const {
    fs::path full = under(path_, relative);
    fs::create_directories(full);
    return full.string();
}

int TempFolder::entry_count(const std::string& relative) const {
    // Counts direct entries only: a subfolder is one, whatever it holds.
    return static_cast<int>(
        std::distance(fs::directory_iterator(under(path_, relative)), fs::directory_iterator()));
}

std::string host_in_temporary_names() {
    std::string kept;
    // At most 40 characters are kept and the others dropped, so "my_pc.lan" becomes "mypclan". The
    // cast matters because isalnum is undefined for negative values.
    for (char c : machine_name())
        if (kept.size() < 40 && (std::isalnum(static_cast<unsigned char>(c)) || c == '-')) kept += c;
    return kept.empty() ? "host" : kept;
}

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

std::vector<std::string> crlf_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Content that ends in CR LF yields no empty last line, but an empty line in between is kept:
    // "a\r\n\r\nb" gives "a", "" and "b".
    while (start < content.size()) {
        auto end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace tw::test

#include "console/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "console/dos_error.h"

namespace tw {
namespace {

constexpr char kCtrlZ = 26;
constexpr std::size_t kFolderFlushThreads = 8;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;
    bool folder;
};

// The entry of `folder` that `name` names, ignoring case; an exact match wins.
std::optional<Entry> find_entry(const std::string& folder, const std::string& name) {
    struct stat st;
    std::string exact = folder + "/" + name;
    if (stat(exact.c_str(), &st) == 0) return Entry{name, S_ISDIR(st.st_mode)};
    if (lstat(exact.c_str(), &st) == 0) return Entry{name, false};  // a link to nothing
    DIR* dir = opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<Entry> found;
    while (dirent* entry = readdir(dir)) {
        if (same_name(entry->d_name, name)) {
            found = Entry{entry->d_name, is_folder(folder + "/" + entry->d_name)};
            break;
        }
    }
    closedir(dir);
    return found;
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The name of the temporary files that replace `path`, all but their random end.
std::string replacement_prefix(const std::string& path) {
    auto slash = path.rfind('/');
    return "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tidewarden-";
}

// A replacement being written holds a lock on its temporary file. One that
// holds none was left by a program that died (killed, or the power failed) and
// is removed, so that such leftovers never pile up beside a node's file.
void remove_stale_replacements(const std::string& path) {
    std::string folder = folder_of(path);
    std::string prefix = replacement_prefix(path);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (std::string_view(entry->d_name).substr(0, prefix.size()) != prefix) continue;
        std::string leftover = folder + "/" + entry->d_name;
        int fd = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat opened, named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && lstat(leftover.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            unlink(leftover.c_str());
        ::close(fd);
    }
    closedir(dir);
}

}  // namespace

std::string dos_message(int errno_value) {
    switch (errno_value) {
        case ENOENT: return "File not found";
        case ENOTDIR: return "Path not found";
        case ENAMETOOLONG: return "Bad file name";
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return "Path/File access error";
        case EBUSY:
        case ETXTBSY:
        case EAGAIN: return "Permission denied";
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "Disk full";
        case EMFILE:
        case ENFILE: return "Too many files";
        case ENOMEM: return "Out of memory";
        default: return "Device I/O error";
    }
}

DosPaths::DosPaths(DriveFolder drive_folder, std::string current_folder)
    : drive_folder_(std::move(drive_folder)), current_folder_(std::move(current_folder)) {}

std::string DosPaths::drive_variable(char drive) {
    return std::string("TIDEWARDEN_DRIVE_") + static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
}

std::string DosPaths::to_host(std::string_view dos_path, std::string_view action) const {
    std::string place = std::string(action) + " " + std::string(dos_path);
    // The host would read the name only up to a NUL, and so open another file than the one named.
    if (dos_path.find('\0') != std::string_view::npos) throw DosError{"Bad file name", place};
    std::string path = current_folder_;
    std::string_view rest = dos_path;
    if (dos_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(dos_path[0])) && dos_path[1] == ':') {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
        auto folder = drive_folder_(drive);
        if (!folder || folder->empty())
            throw DosError{"Path not found", place + " (drive " + drive + ": is not mapped; set " +
                                                 drive_variable(drive) + " to its folder)"};
        path = *folder;
        rest = dos_path.substr(2);
    }
    std::vector<std::string> components;
    std::string component;
    auto finish_component = [&] {
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        component.clear();
    };
    for (char ch : rest) {
        if (ch == '\\' || ch == '/')
            finish_component();
        else
            component += ch;
    }
    finish_component();

    for (std::size_t i = 0; i < components.size(); ++i) {
        bool last = i + 1 == components.size();
        auto found = find_entry(path, components[i]);
        if (!last && (!found || !found->folder)) throw DosError{"Path not found", place};
        path += "/" + (found ? found->name : components[i]);
    }
    return path;
}

struct Files::Channel {
    FileMode mode;
    std::string dos_name;
    // Reading: the readable data and the position in it.
    std::string data;
    std::size_t pos = 0;
    // Writing: the open file, what waits to go into it, and for replace the
    // temporary file and the file it is to replace.
    int fd = -1;
    std::string pending;
    std::string temp_path;
    std::string target_path;
    // Set once the replacement took the target's place: the folder whose new entry waits to be committed.
    std::string replaced_folder;

    ~Channel() { abandon(); }

    [[noreturn]] void fail(int errno_value, std::string_view action) {
        int saved = errno_value;
        abandon();
        throw DosError{dos_message(saved), std::string(action) + " " + dos_name};
    }

    void flush() {
        std::size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, "writing");
            }
            done += static_cast<std::size_t>(n);
        }
        pending.clear();
    }

    void finish() {
        if (fd < 0) return;
        flush();
        if (!temp_path.empty() && fsync(fd) != 0) fail(errno, "writing");
        if (::close(fd) != 0) {
            fd = -1;
            fail(errno, "closing");
        }
        fd = -1;
        if (!temp_path.empty()) {
            if (rename(temp_path.c_str(), target_path.c_str()) != 0) fail(errno, "replacing");
            temp_path.clear();
            replaced_folder = folder_of(target_path);
        }
    }

    [[noreturn]] void refuse(int errno_value) { throw DosError{dos_message(errno_value), "opening " + dos_name}; }

    // Reads the whole file; a Ctrl-Z ends the readable data.
    void load(const std::string& path) {
        int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) refuse(errno);
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(file, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int err = errno;
                ::close(file);
                if (err == EISDIR) refuse(err);  // a folder opens, but cannot be read
                throw DosError{dos_message(err), "reading " + dos_name};
            }
            if (n == 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(file);
        auto end = data.find(kCtrlZ);
        if (end != std::string::npos) data.resize(end);
    }

    // Write and append open the file itself; append goes on at its end, or at
    // a Ctrl-Z among its last 128 bytes, whatever stood behind it never readable.
    void open_for_writing(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) refuse_unwritable(st);
        int flags = O_CREAT | O_CLOEXEC | (mode == FileMode::write ? O_WRONLY | O_TRUNC : O_RDWR);
        fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0) refuse(errno);
        if (mode != FileMode::append) return;
        off_t size = lseek(fd, 0, SEEK_END);
        off_t tail_start = size > 128 ? size - 128 : 0;
        char tail[128];
        ssize_t n = pread(fd, tail, static_cast<std::size_t>(size - tail_start), tail_start);
        for (ssize_t i = 0; i < n; ++i) {
            if (tail[i] != kCtrlZ) continue;
            if (ftruncate(fd, tail_start + i) != 0) refuse(errno);
            lseek(fd, tail_start + i, SEEK_SET);
            return;
        }
    }

    // Replace writes a temporary file beside the target (the file a link points
    // to), with its owner and permissions, and renames it over the target on close.
    // A killed program leaves at most that temporary file, which the next replacement removes.
    void begin_replacement(const std::string& path) {
        struct stat st;
        bool exists = lstat(path.c_str(), &st) == 0;
        target_path = path;
        if (exists && S_ISLNK(st.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved)) target_path = resolved;
            exists = stat(target_path.c_str(), &st) == 0;
        }
        if (exists) {
            refuse_unwritable(st);
            // Surface any refusal of the file itself before anything is written.
            int probe = ::open(target_path.c_str(), O_WRONLY | O_CLOEXEC);
            if (probe < 0) refuse(errno);
            ::close(probe);
        }
        remove_stale_replacements(target_path);
        std::string temp = folder_of(target_path) + "/" + replacement_prefix(target_path) + "XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            if (!exists || (errno != EACCES && errno != EPERM)) refuse(errno);
            // The folder takes no new file, but the file itself can be rewritten in place.
            fd = ::open(target_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) refuse(errno);
            return;
        }
        temp_path = temp;
        flock(fd, LOCK_EX);  // held until the file is closed: this replacement is alive
        if (exists) {
            // The BBS must be able to go on using its file: same owner, same permissions.
            static const uid_t own_user = geteuid();
            static const gid_t own_group = getegid();
            if ((st.st_uid != own_user || st.st_gid != own_group) && fchown(fd, st.st_uid, st.st_gid) != 0) {
                // only root may give a file away; any other user's files are its own already
            }
            fchmod(fd, st.st_mode & 07777);
        }
    }

    // Refuses to write into a file that may not be written: a folder, or a file
    // without its owner's write permission (the DOS read-only attribute, honoured even for root).
    void refuse_unwritable(const struct stat& st) {
        if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) refuse(EACCES);
    }

    // Closes without putting a half-written replacement in place.
    void abandon() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp_path.empty()) unlink(temp_path.c_str());
        temp_path.clear();
        pending.clear();
    }
};

Files::Files(DosPaths paths) : paths_(std::move(paths)) {}

Files::~Files() = default;

void Files::open(std::string_view name, int channel, FileMode mode, bool /*shared*/) {
    std::string place = "opening " + std::string(name);
    if (channel < 1 || channel > 255) throw DosError{"Bad file number", place};
    if (channels_.count(channel)) throw DosError{"File already open", place};
    std::string path = paths_.to_host(name, "opening");
    auto ch = std::make_unique<Channel>();
    ch->mode = mode;
    ch->dos_name = std::string(name);
    switch (mode) {
        case FileMode::read: ch->load(path); break;
        case FileMode::replace: ch->begin_replacement(path); break;
        case FileMode::write:
        case FileMode::append: ch->open_for_writing(path); break;
    }
    channels_[channel] = std::move(ch);
}

Files::Channel& Files::open_channel(int channel, bool for_reading) {
    auto found = channels_.find(channel);
    if (found == channels_.end()) throw DosError{"Bad file number", "channel " + std::to_string(channel)};
    Channel& ch = *found->second;
    if ((ch.mode == FileMode::read) != for_reading) throw DosError{"Bad file mode", ch.dos_name};
    return ch;
}

std::string Files::read_line(int channel) {
    Channel& ch = open_channel(channel, true);
    if (ch.pos >= ch.data.size()) throw DosError{"Input past end of file", "reading " + ch.dos_name};
    // One pass over the bytes; find_first_of would search the set of two for each of them.
    auto begin = ch.data.begin() + static_cast<std::ptrdiff_t>(ch.pos);
    auto found = std::find_if(begin, ch.data.end(), [](char c) { return c == '\r' || c == '\n'; });
    std::size_t end = static_cast<std::size_t>(found - ch.data.begin());
    std::string line = ch.data.substr(ch.pos, end - ch.pos);
    ch.pos = end;
    if (ch.pos < ch.data.size() && ch.data[ch.pos] == '\r') ++ch.pos;
    if (ch.pos < ch.data.size() && ch.data[ch.pos] == '\n') ++ch.pos;
    return line;
}

std::string Files::read_field(int channel, bool number) {
    Channel& ch = open_channel(channel, true);
    const std::string& d = ch.data;
    std::size_t& p = ch.pos;
    auto skip_blanks = [&] {
        while (p < d.size() && (d[p] == ' ' || d[p] == '\t')) ++p;
    };
    auto at_line_end = [&] { return p >= d.size() || d[p] == '\r' || d[p] == '\n'; };
    auto consume_separator = [&] {
        if (p < d.size() && d[p] == ',') {
            ++p;
            return;
        }
        if (p < d.size() && d[p] == '\r') ++p;
        if (p < d.size() && d[p] == '\n') ++p;
    };

    if (p >= d.size()) throw DosError{"Input past end of file", "reading " + ch.dos_name};
    skip_blanks();
    std::string field;
    if (!number && p < d.size() && d[p] == '"') {
        ++p;
        while (p < d.size() && d[p] != '"' && d[p] != '\r' && d[p] != '\n') field += d[p++];
        if (p < d.size() && d[p] == '"') ++p;
        skip_blanks();
        // Whatever stands between the closing quote and the separator is passed over.
        while (!at_line_end() && d[p] != ',') ++p;
    } else {
        while (!at_line_end() && d[p] != ',' && !(number && (d[p] == ' ' || d[p] == '\t'))) field += d[p++];
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
        skip_blanks();
    }
    if (at_line_end() || d[p] == ',') consume_separator();
    return field;
}

bool Files::at_end(int channel) {
    Channel& ch = open_channel(channel, true);
    return ch.pos >= ch.data.size();
}

void Files::write_line(int channel, std::string_view text) {
    Channel& ch = open_channel(channel, false);
    ch.pending.append(text);
    ch.pending += "\r\n";
    if (ch.pending.size() >= 8192) ch.flush();
}

void Files::close(int channel) {
    auto found = channels_.find(channel);
    if (found == channels_.end()) return;
    std::unique_ptr<Channel> ch = std::move(found->second);
    channels_.erase(found);
    finish(*ch);
}

void Files::finish(Channel& ch) {
    ch.finish();
    if (!ch.replaced_folder.empty()) uncommitted_folders_.insert(ch.replaced_folder);
}

void Files::commit_replacements() {
    // Each flush mostly waits on the disk, and the disk takes flushes that come
    // together at once: a few threads flush the folders side by side.
    std::vector<std::string> folders(uncommitted_folders_.begin(), uncommitted_folders_.end());
    uncommitted_folders_.clear();
    std::atomic<std::size_t> next{0};
    auto flush_folders = [&folders, &next] {
        for (std::size_t i; (i = next++) < folders.size();) {
            int folder = ::open(folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) continue;
            fsync(folder);
            ::close(folder);
        }
    };
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < std::min(kFolderFlushThreads, folders.size())) helpers.emplace_back(flush_folders);
    } catch (const std::system_error&) {
        // no more threads to be had: fewer of them flush it all
    }
    flush_folders();
    for (std::thread& helper : helpers) helper.join();
}

void Files::close_all(bool keep_new_content) {
    auto channels = std::move(channels_);
    channels_.clear();
    for (auto& [number, ch] : channels) {
        if (keep_new_content) {
            finish(*ch);
        } else if (!ch->temp_path.empty()) {
            ch->abandon();  // a failed run never puts a half-written replacement in place
        } else {
            try {
                ch->finish();
            } catch (const DosError&) {
                // already failing: the first failure is the one reported
            }
        }
    }
    commit_replacements();
}

void Files::remove(std::string_view name) {
    std::string path = paths_.to_host(name, "deleting");
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw DosError{"Path/File access error", "deleting " + std::string(name)};
    if (unlink(path.c_str()) != 0) throw DosError{dos_message(errno), "deleting " + std::string(name)};
}

}  // namespace tw

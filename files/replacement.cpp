#include "files/replacement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <random>
#include <thread>

#include "files/dos_error.h"

namespace tw {
namespace {

// The longest host name a temporary name carries.
constexpr std::size_t kLongestHostName = 40;
constexpr std::size_t kTemporaryEndLength = 6;
constexpr std::string_view kTemporaryEndCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr double kAbandonedAfterSeconds = 60 * 60;

bool all_of(std::string_view text, std::string_view characters) {
    return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

// This machine's name as a temporary name carries it: letters, digits and dashes.
const std::string& this_host() {
    static const std::string host = [] {
        std::string kept;
        for (char c : machine_name())
            if (kept.size() < kLongestHostName && (std::isalnum(static_cast<unsigned char>(c)) || c == '-')) kept += c;
        return kept.empty() ? std::string("host") : kept;
    }();
    return host;
}

}  // namespace

std::string temporary_prefix(const std::string& name) { return name + ".tidewarden-"; }

std::string new_temporary_name(const std::string& prefix) {
    thread_local std::mt19937_64 random{std::random_device{}() ^ process_number()};
    std::string name = prefix + this_host() + "." + std::to_string(process_number()) + "-";
    for (std::size_t i = 0; i < kTemporaryEndLength; ++i)
        name += kTemporaryEndCharacters[random() % kTemporaryEndCharacters.size()];
    return name;
}

// The prefix, or the prefix after a dot, as earlier versions named them;
// optionally `<host>.<process>-`; then six letters or digits.
std::optional<TemporaryWriter> temporary_writer(std::string_view entry, std::string_view prefix) {
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (!entry.starts_with(prefix) || entry.size() < prefix.size() + kTemporaryEndLength) return std::nullopt;
    std::string_view end = entry.substr(entry.size() - kTemporaryEndLength);
    if (!all_of(end, kTemporaryEndCharacters)) return std::nullopt;
    std::string_view writer = entry.substr(prefix.size(), entry.size() - prefix.size() - kTemporaryEndLength);
    if (writer.empty()) return TemporaryWriter{};
    if (!writer.ends_with('-')) return std::nullopt;
    writer.remove_suffix(1);
    std::size_t dot = writer.rfind('.');
    if (dot == std::string_view::npos || !all_of(writer.substr(dot + 1), "0123456789")) return std::nullopt;
    std::string_view host = writer.substr(0, dot);
    if (!all_of(host, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-")) return std::nullopt;
    // A number too big for a process number of this platform is no writer's.
    std::string_view number = writer.substr(dot + 1);
    unsigned long process = 0;
    auto [end_of_number, error] = std::from_chars(number.data(), number.data() + number.size(), process);
    if (error != std::errc{} || end_of_number != number.data() + number.size()) return std::nullopt;
    return TemporaryWriter{std::string(host), process};
}

bool wait_out_holder(const std::function<bool()>& attempt, const std::function<bool()>& held) {
    const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
    auto pause = std::chrono::milliseconds(10);
    while (held() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
        if (attempt()) return true;
    }
    return false;
}

// A live process of that number may be another one that took the number over: after an hour it is not asked.
bool may_sweep(const TemporaryWriter& writer, double age_seconds) {
    if (age_seconds >= kAbandonedAfterSeconds) return true;
    bool other_machine = !writer.host.empty() && writer.host != this_host();
    if (other_machine) return false;
    // This process's own leftover was left by an earlier one of its number, or is locked.
    return !writer.process || *writer.process == process_number() || !process_running(*writer.process);
}

namespace {

// Copies bytes `from` to `to` of `source` to the same place in `target`.
bool copy_range(RandomAccess& source, RandomAccess& target, std::uint64_t from, std::uint64_t to) {
    std::string block(kCopyBlock, '\0');
    while (from < to) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, block.size()));
        std::size_t got = 0;
        if (!source.read_at(block.data(), wanted, from, got) || got == 0) return false;
        if (!target.write_at(std::string_view(block.data(), got), from)) return false;
        from += got;
    }
    return true;
}

}  // namespace

bool end_for_append(RandomAccess& file, std::uint64_t size, std::uint64_t& end) {
    constexpr std::uint64_t kTail = 128;
    const std::uint64_t tail_start = size > kTail ? size - kTail : 0;
    char tail[kTail];
    std::size_t got = 0;
    end = size;
    // A tail that cannot be read holds no Ctrl-Z that could be found.
    if (size == 0 || !file.read_at(tail, static_cast<std::size_t>(size - tail_start), tail_start, got)) return true;
    std::size_t at = std::string_view(tail, got).find(kCtrlZ);
    if (at == std::string_view::npos) return true;
    end = tail_start + at;
    return file.truncate(end);
}

bool rewrite_from(RandomAccess& content, RandomAccess& target, std::uint64_t old_size, std::uint64_t new_size) {
    if (new_size > old_size && !copy_range(content, target, old_size, new_size)) {
        target.truncate(old_size);  // the old content is whole still; only the growth is taken back
        return false;
    }
    if (!copy_range(content, target, 0, std::min(old_size, new_size))) return false;
    return new_size >= old_size || target.truncate(new_size);
}

Rewrite rewrite_keeping_old(RandomAccess& content, RandomAccess& target, RandomAccess& old, RandomAccess& backup,
                            std::uint64_t old_size, std::uint64_t new_size) {
    if (!copy_range(old, backup, 0, old_size)) return Rewrite::failed;
    if (rewrite_from(content, target, old_size, new_size)) return Rewrite::done;
    // Whatever length the failure left, the old content goes back over it and the rest is cut.
    return rewrite_from(backup, target, std::max(old_size, new_size), old_size) ? Rewrite::failed
                                                                                : Rewrite::failed_damaged;
}

void Replacement::start(const std::string& file_name, const std::string& dos_name) {
    dos_name_ = dos_name;
    const std::string prefix = temporary_prefix(file_name);
    remove_leftovers(prefix);
    bool in_place = must_rewrite_in_place();
    for (int tries = 0; !in_place && temporary_name_.empty() && tries < kTemporaryNameTries; ++tries) {
        std::string candidate = new_temporary_name(prefix);
        switch (create_temporary(candidate)) {
            case Created::made: temporary_name_ = candidate; break;
            case Created::name_taken: break;
            case Created::refused:
                in_place = true;
                break;  // the folder takes no new file; the file itself may be rewritten
        }
    }
    if (!in_place && temporary_name_.empty())
        throw DosError{DosCode::device_io_error, "opening " + dos_name + " (no temporary name was free)"};
    if (!temporary_name_.empty() && !carry_before_content()) {
        discard_temporary();
        temporary_name_.clear();
    }
    if (temporary_name_.empty()) create_scratch();
}

template <typename Step>
void Replacement::guarded(Step step) {
    try {
        step();
    } catch (...) {
        state_ = State::failed;
        throw;
    }
}

void Replacement::flush_to_disk() {
    if (state_ == State::failed)
        throw DosError{DosCode::device_io_error, "writing " + dos_name_ + " (its new content did not reach the disk)"};
    if (state_ != State::writing) return;
    guarded([&] {
        // Only the complete content gets the rest of the old file's metadata:
        // whoever may open it from then on finds nothing but the run's bytes.
        if (temporary_name_.empty() || !carry_after_content()) {
            state_ = State::to_rewrite;
            return;
        }
        write_to_disk();
        // Checked here too, off the run's thread: a file changed meanwhile fails
        // at once, and a share's client answers the check before the move from
        // what it learned here rather than with a round trip of its own.
        check_unchanged();
        state_ = State::to_move;
    });
}

void Replacement::finish() {
    flush_to_disk();
    if (state_ == State::finished) return;
    guarded([&] {
        check_unchanged();
        if (state_ != State::to_move || !move_into_place()) rewrite_in_place();
        state_ = State::finished;
    });
}

}  // namespace tw

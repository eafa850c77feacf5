#include "files/temporary_names.h"

#include <cctype>
#include <charconv>
#include <random>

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
std::string kept_prefix(const std::string& name) { return name + ".old-tidewarden-"; }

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

// A live process of that number may be another one that took the number over: after an hour it is not asked.
bool may_sweep(const TemporaryWriter& writer, double age_seconds) {
    if (age_seconds >= kAbandonedAfterSeconds) return true;
    bool other_machine = !writer.host.empty() && writer.host != this_host();
    // A number no process here can have was written by no process of this machine.
    if (other_machine || (writer.process && *writer.process > highest_process_number())) return false;
    // This process's own leftover was left by an earlier one of its number, or is locked.
    return !writer.process || *writer.process == process_number() || !process_running(*writer.process);
}

bool outranks_this_run(const TemporaryWriter& other) {
    if (other.host.empty() || !other.process) return false;
    if (other.host != this_host()) return other.host > this_host();
    return *other.process > process_number();
}

std::string run_of(const TemporaryWriter& writer) {
    if (!writer.process) return "a run of an earlier version";
    return "process " + std::to_string(*writer.process) + " on " + (writer.host.empty() ? this_host() : writer.host);
}

}  // namespace tw

/*
 * Reads and writes text files on numbered channels, each slot holding either a source to read or a
 * sink to write. The line and field readers share one block buffer and a position in it, refilled
 * by more(), while written text gathers in a pending string that goes to the sink when large
 * enough or on closing. open_channel() checks number and direction before a channel is read or
 * written. Files that check_replaceable() found wait in a mutex-guarded map until a shared open of
 * the same name takes them. A replacement is opened from a channel that is reading, and takes
 * effect when its own channel closes; commit_replacements() comes after that.
 */
#include "files/files.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "cp437/cp437.h"
#include "files/dos_error.h"
#include "files/file_system.h"

namespace tw {
namespace {

// Bytes read from a file at a time, and written out at a time.
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 64 * 1024;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

}  // namespace

struct Files::Channel {
    std::string dos_name;
    // Reading: the file, the bytes read from it and the position in them. A Ctrl-Z ends the readable data.
    std::unique_ptr<ReadFile> source;
    std::string buffer;
    std::size_t pos = 0;
    bool ended = false;
    // Writing: the file, and what waits to go into it.
    std::unique_ptr<WriteFile> sink;
    bool replacing = false;
    std::string pending;

    // True when a byte waits at `pos`; reads on when the bytes read so far are used up.
    bool more() {
        if (pos < buffer.size()) return true;
        if (ended) return false;
        // The old block is overwritten here, so a view into the buffer does not survive a call to
        // more().
        buffer.resize(kReadBlock);
        pos = 0;
        std::size_t n = source->read(buffer.data(), buffer.size());
        buffer.resize(n);
        auto end = buffer.find(kCtrlZ);
        if (end != std::string::npos) buffer.resize(end);
        // A short read does not end the data, only an empty one or a Ctrl-Z does. If a block holds
        // "AB", Ctrl-Z, "CD", the buffer is cut to "AB", both bytes are still served, and the next
        // call returns false without reading again.
        ended = n == 0 || end != std::string::npos;
        return pos < buffer.size();
    }

    // Hands the text of one line to `take` piece by piece, then consumes its line end.
    template <typename Take>
    void pass_line(Take take) {
        // A line that crosses a block boundary reaches `take` in several pieces, so `take` must
        // accumulate and must not keep the view.
        while (more()) {
            auto begin = buffer.begin() + static_cast<std::ptrdiff_t>(pos);
            auto found = std::find_if(begin, buffer.end(), is_line_end);
            take(std::string_view(buffer).substr(pos, static_cast<std::size_t>(found - begin)));
            pos = static_cast<std::size_t>(found - buffer.begin());
            if (found != buffer.end()) break;
        }
        // Each test calls more() again because CR may be the last byte of one block and LF the
        // first of the next; they still count as one line end. At the end of the data both tests
        // fail, so a last line without a line end is accepted.
        if (more() && buffer[pos] == '\r') ++pos;
        if (more() && buffer[pos] == '\n') ++pos;
    }

    std::string read_field(bool number);

    void check_more() {
        if (!more()) throw DosError{DosCode::input_past_end_of_file, "reading " + dos_name};
    }

    void add(std::string_view text) {
        pending.append(text);
        // The block size is a threshold, not a cap: 65,000 bytes pending plus 1,000 more go out as
        // one write of 66,000.
        if (pending.size() >= kWriteBlock) flush();
    }

    void flush() {
        if (pending.empty()) return;  // a file that is complete takes no more, not even nothing
        sink->write(pending);
        pending.clear();
    }

    // Writes out and closes.
    void finish() {
        if (!sink) return;
        flush();
        // Taking the sink out first means it is destroyed even if its finish() throws, and a
        // second call finds nothing to do.
        std::unique_ptr<WriteFile> file = std::move(sink);
        file->finish();
    }
};

Files::Files(DosPaths paths, std::unique_ptr<FileSystem> file_system)
    : paths_(std::move(paths)), file_system_(std::move(file_system)) {}

// Defined here because the header only forward-declares Channel, FileSystem and ReadFile.
// Destruction does not write pending text; close() or close_all() has to come first.
Files::~Files() = default;

void Files::check_free(int channel, std::string_view name) {
    std::string place = "opening " + std::string(name);
    if (channel < 1 || channel > kMostChannels) throw DosError{DosCode::bad_file_number, place};
    if (channels_[channel]) throw DosError{DosCode::file_already_open, place};
}

Files::Channel& Files::add_channel(int channel, std::string_view name) {
    auto& ch = channels_[channel];
    ch = std::make_unique<Channel>();
    ch->dos_name = std::string(name);
    return *ch;
}

void Files::open(std::string_view name, int channel, FileMode mode, bool shared) {
    // Comes before anything is opened, since opening for writing empties the file: a channel
    // number already in use must not cost the file its content.
    check_free(channel, name);
    HostPath path = paths_.locate(name, "opening");
    std::unique_ptr<ReadFile> source;
    std::unique_ptr<WriteFile> sink;
    if (mode == FileMode::read) {
        // A file the checks found was opened shared, as a node file is.
        if (shared) source = take_checked(name);
        if (!source) source = file_system_->open_read(path, shared);
    } else {
        sink = file_system_->open_write(path, mode == FileMode::append);
    }
    // The slot is filled only once the file is open, so a failed open leaves the channel free.
    Channel& ch = add_channel(channel, name);
    ch.source = std::move(source);
    ch.sink = std::move(sink);
}

void Files::open_replacement(int source, int channel) {
    Channel& from = open_channel(source, true);
    // The source stays open meanwhile, so naming its own channel here fails as already open.
    check_free(channel, from.dos_name);
    std::unique_ptr<WriteFile> sink = from.source->replacement();
    Channel& ch = add_channel(channel, from.dos_name);
    ch.sink = std::move(sink);
    ch.replacing = true;
}

std::string Files::check_replaceable(std::string_view name) {
    std::unique_ptr<ReadFile> found = file_system_->open_to_replace(paths_.locate(name, "opening"));
    std::string put_right = found->check_replaceable();
    found->set_aside();
    // The lock covers only the map; the walk and the check run outside it, so threads checking
    // other files do not wait for them.
    std::lock_guard<std::mutex> guard(checked_mutex_);
    // The key is the name exactly as given. An open that spells it differently, even in case
    // alone, finds no entry and walks to the file itself.
    checked_.insert_or_assign(std::string(name), std::move(found));
    return put_right;
}

std::unique_ptr<ReadFile> Files::take_checked(std::string_view name) {
    std::unique_ptr<ReadFile> found;
    {
        std::lock_guard<std::mutex> guard(checked_mutex_);
        auto checked = checked_.find(name);
        if (checked == checked_.end()) return nullptr;
        found = std::move(checked->second);
        // An entry serves one open at most. If the file can no longer be reopened as found, null
        // is returned and open() looks it up afresh.
        checked_.erase(checked);
    }
    return found->reopen_as_found() ? std::move(found) : nullptr;
}

FileIdentity Files::identity(int channel) { return open_channel(channel, true).source->identity(); }

Files::Channel& Files::open_channel(int channel, bool for_reading) {
    if (channel < 1 || channel > kMostChannels || !channels_[channel])
        throw DosError{DosCode::bad_file_number, "channel " + std::to_string(channel)};
    Channel& ch = *channels_[channel];
    if ((ch.source != nullptr) != for_reading) throw DosError{DosCode::bad_file_mode, ch.dos_name};
    return ch;
}

void Files::refuse_untrusted_links(int channel) { open_channel(channel, true).source->refuse_untrusted_links(); }

std::string Files::read_line(int channel) {
    Channel& ch = open_channel(channel, true);
    ch.check_more();
    std::string line;
    try {
        ch.pass_line([&line](std::string_view piece) { line += piece; });
    } catch (const std::bad_alloc&) {
        throw DosError{DosCode::out_of_memory, "reading " + ch.dos_name};
    }
    return line;
}

void Files::copy_line(int from, int to) {
    Channel& source = open_channel(from, true);
    // Both channels are checked before a byte is consumed, so a bad target loses no input.
    Channel& sink = open_channel(to, false);
    source.check_more();
    source.pass_line([&sink](std::string_view piece) { sink.add(piece); });
    sink.add("\r\n");
}

void Files::skip_line(int channel) {
    Channel& ch = open_channel(channel, true);
    ch.check_more();
    ch.pass_line([](std::string_view) {});
}

std::string Files::read_line_start(int channel, std::size_t most, bool& cut) {
    Channel& ch = open_channel(channel, true);
    ch.check_more();
    std::string start;
    cut = false;
    ch.pass_line([&](std::string_view piece) {
        // `start` never exceeds `most`, so the subtraction cannot wrap. With `most` 5 and pieces
        // "abc" and "defg", 3 and then 2 bytes are taken, giving "abcde" with `cut` true; a line
        // of exactly 5 bytes leaves it false.
        const std::size_t taken = std::min(piece.size(), most - start.size());
        start.append(piece.substr(0, taken));
        cut = cut || taken < piece.size();
    });
    return start;
}

std::string Files::read_field(int channel, bool number) {
    Channel& ch = open_channel(channel, true);
    try {
        return ch.read_field(number);
    } catch (const std::bad_alloc&) {
        throw DosError{DosCode::out_of_memory, "reading " + ch.dos_name};
    }
}

std::string Files::Channel::read_field(bool number) {
    Channel& ch = *this;
    // The '\0' returned at the end of the data could also be a byte of the file, so the loops test
    // for the end through at_line_end().
    auto peek = [&ch] { return ch.more() ? ch.buffer[ch.pos] : '\0'; };
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    auto skip_blanks = [&] {
        while (is_blank(peek())) ++ch.pos;
    };
    auto at_line_end = [&] { return !ch.more() || is_line_end(peek()); };
    // Takes one comma or one line end, not both: after "a," at the end of a line, the next call
    // returns an empty field and consumes the line end.
    auto consume_separator = [&] {
        if (ch.more() && peek() == ',') {
            ++ch.pos;
            return;
        }
        if (ch.more() && peek() == '\r') ++ch.pos;
        if (ch.more() && peek() == '\n') ++ch.pos;
    };

    ch.check_more();
    skip_blanks();
    std::string field;
    // For text, `"a, b" x,c` gives `a, b` and then `c`; an unclosed quote ends with its line.
    // Unquoted text keeps inner blanks but loses trailing ones.
    if (!number && ch.more() && peek() == '"') {
        ++ch.pos;
        while (!at_line_end() && peek() != '"') field += ch.buffer[ch.pos++];
        if (ch.more() && peek() == '"') ++ch.pos;
        skip_blanks();
        // Whatever stands between the closing quote and the separator is passed over.
        while (!at_line_end() && peek() != ',') ++ch.pos;
    } else {
        while (!at_line_end() && peek() != ',' && !(number && is_blank(peek()))) field += ch.buffer[ch.pos++];
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
        skip_blanks();
    }
    // A number may stop at a blank with more behind it: in "12 34,5" the first call returns "12"
    // and consumes no separator, so the next starts at "34".
    if (at_line_end() || peek() == ',') consume_separator();
    return field;
}

bool Files::at_end(int channel) { return !open_channel(channel, true).more(); }

void Files::write_line(int channel, std::string_view text) {
    Channel& ch = open_channel(channel, false);
    ch.add(text);
    ch.add("\r\n");
}

void Files::flush_to_disk(int channel) {
    Channel& ch = open_channel(channel, false);
    // Pending text must reach the sink first, or it would be left out of what goes to disk.
    ch.flush();
    ch.sink->flush_to_disk();
}

void Files::close(int channel) {
    if (channel < 1 || channel > kMostChannels || !channels_[channel]) return;
    // Emptying the slot first leaves the channel free even when finish() throws.
    std::unique_ptr<Channel> ch = std::move(channels_[channel]);
    ch->finish();
}

void Files::commit_replacements() { file_system_->commit(); }

void Files::close_all(bool keep_new_content) {
    {
        std::lock_guard<std::mutex> guard(checked_mutex_);
        checked_.clear();
    }
    for (auto& slot : channels_) {
        // The slots are not locked, so no other thread may still be using a channel here.
        std::unique_ptr<Channel> ch = std::move(slot);
        if (!ch) continue;
        if (keep_new_content) {
            ch->finish();
        } else if (!ch->replacing) {
            try {
                ch->finish();
            } catch (const DosError&) {
                // already failing: the first failure is the one reported
            }
        }
        // a failed run never puts a half-written replacement in place: it goes with its channel
    }
    // Committing follows the loop because closing is what puts the replacements in place.
    if (keep_new_content) {
        commit_replacements();
        return;
    }
    // The files a failed run did replace are made durable too, but the failure reported is the first one.
    try {
        commit_replacements();
    } catch (const DosError&) {
    }
}

void Files::remove(std::string_view name) { file_system_->remove(paths_.locate(name, "deleting")); }

}  // namespace tw

// Text files on numbered channels, named by DOS paths that map onto host folders.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "files/dos_paths.h"
#include "files/file_identity.h"

namespace tw {

class FileSystem;
class ReadFile;

enum class FileMode {
    read,    // the file must exist
    write,   // emptied, or created
    append,  // created when missing; writing goes on at the end, or at a Ctrl-Z among the last 128 bytes
};

// Channels may be used on several threads at once, each channel on one.
class Files {
public:
    // Channels are numbered from 1 to this.
    static constexpr int kMostChannels = 255;

    Files(DosPaths paths, std::unique_ptr<FileSystem> file_system);
    ~Files();

    // `shared` asks that other programs may keep the file open and go on
    // writing it; otherwise, where the platform has share modes, they may only read it meanwhile.
    void open(std::string_view name, int channel, FileMode mode, bool shared);
    // Opens on `channel` the new content of the file open for reading on
    // `source`; closing it puts that content in place of the old at once.
    void open_replacement(int source, int channel);
    // Fails as opening `name` for reading and then its replacement would,
    // changing nothing and using no channel. Where the file was found is kept
    // (its folder stays open, the file does not) for the next open of `name`
    // for reading, which opens it there again while that name still holds it
    // as it was: a run walks to each node file once (on a share every step of
    // the walk is a round trip). close_all() lets go of those not taken.
    // Returns what was put right, for the operator, or "".
    std::string check_replaceable(std::string_view name);
    // Fails where the file open for reading on `channel` was reached through a
    // link its owner could not have followed: see ReadFile.
    void refuse_untrusted_links(int channel);
    // Which file is open for reading on `channel`.
    FileIdentity identity(int channel);
    // The text up to the line end (CR LF, CR or LF), which is consumed.
    std::string read_line(int channel);
    // One comma- or line-separated field; `number` also ends it at a blank and takes no quotes.
    std::string read_field(int channel, bool number);
    // Passes one line of `from` to `to` as read_line and write_line would, however long it is.
    void copy_line(int from, int to);
    // Passes over one line, as read_line would.
    void skip_line(int channel);
    // The first `most` bytes of one line, the rest passed over, as read_line would:
    // however long the line, no more memory. `cut` tells whether there was more.
    std::string read_line_start(int channel, std::size_t most, bool& cut);
    bool at_end(int channel);
    void write_line(int channel, std::string_view text);
    // Writes out what was written, to disk, so that closing only puts it in place.
    void flush_to_disk(int channel);
    // Writes out and closes; a channel not open is ignored.
    void close(int channel);
    // Closes every channel; `keep_new_content` false abandons files still being replaced.
    // Then commits the replacements, as below.
    void close_all(bool keep_new_content);
    // Writes to disk the folders in which files were replaced, so that the new
    // files survive a power failure. Each file's content is on disk before its
    // rename already; only its new name may wait, so a run pays one folder flush
    // for all its nodes instead of one per node.
    void commit_replacements();
    void remove(std::string_view name);

private:
    struct Channel;
    Channel& open_channel(int channel, bool for_reading);
    // Throws unless `channel` can be opened.
    void check_free(int channel, std::string_view name);
    Channel& add_channel(int channel, std::string_view name);
    // The file that check_replaceable() found for `name`, while it is still as found.
    std::unique_ptr<ReadFile> take_checked(std::string_view name);

    DosPaths paths_;
    std::unique_ptr<FileSystem> file_system_;
    std::mutex checked_mutex_;  // checks and opens come from several threads
    std::map<std::string, std::unique_ptr<ReadFile>, std::less<>> checked_;
    // One slot a channel number: threads that use channels of their own touch only their own slots.
    std::array<std::unique_ptr<Channel>, kMostChannels + 1> channels_;
};

}  // namespace tw

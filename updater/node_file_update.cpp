#include "updater/node_file_update.h"

#include <cstdint>
#include <optional>

#include "console/whole_step.h"
#include "shared/channels.h"

namespace tw {
namespace {

// A node file is padded to this many lines; PCBoard reads the event lines from it.
constexpr std::int64_t kShortestNodeFile = 190;
// More lines than this are not a PCBoard 14.5 node file: the operator hears a bell.
constexpr std::int64_t kLongestExpectedNodeFile = 200;

// The text that line `number` gets in `form`, if it is an event line of that form.
std::optional<std::string> event_line(std::int64_t number, EventForm form, const EventAnswers& answers) {
    if (number == kEventActiveLine) return answers.active;
    if (form == EventForm::inactive) return std::nullopt;
    switch (number) {
        case kStartTimeLine: return answers.start_time;
        case kSuspendMinutesLine: return answers.suspend_minutes;
        case kDisallowUploadsLine: return answers.disallow_uploads;
        case kSlidingLine: return answers.sliding;
        case kUploadMinutesLine: return answers.upload_minutes;
        default: return std::nullopt;
    }
}

}  // namespace

bool update_node_file(Console& console, const std::string& node_path, EventForm form, const EventAnswers& answers) {
    if (node_path.empty()) return false;
    put_node_file_in_place(console, prepare_node_file(console.files(), node_path, form, answers, channels::kChosenNode,
                                                      channels::kChosenNodeNew));
    return true;
}

PreparedNode prepare_node_file(Files& files, const std::string& node_path, EventForm form, const EventAnswers& answers,
                               int read_channel, int new_channel) {
    open_node_file(files, node_path, read_channel);
    return rewrite_node_file(files, form, answers, read_channel, new_channel);
}

void open_node_file(Files& files, const std::string& node_path, int read_channel) {
    files.open(node_path, read_channel, FileMode::read, true);
}

PreparedNode rewrite_node_file(Files& files, EventForm form, const EventAnswers& answers, int read_channel,
                               int new_channel) {
    // The lines go from the old file to the new one as they are read, so that
    // a file of any size takes little memory; every line read goes back, and
    // the new file takes the old one's place only once complete.
    files.open_replacement(read_channel, new_channel);
    std::int64_t lines = 0;
    for (; !files.at_end(read_channel); ++lines) {
        if (auto text = event_line(lines + 1, form, answers)) {
            files.skip_line(read_channel);
            files.write_line(new_channel, *text);
        } else {
            files.copy_line(read_channel, new_channel);
        }
    }
    for (; lines < kShortestNodeFile; ++lines)
        files.write_line(new_channel, event_line(lines + 1, form, answers).value_or(""));
    files.close(read_channel);
    files.flush_to_disk(new_channel);
    return {new_channel, lines > kLongestExpectedNodeFile};
}

void put_node_file_in_place(Console& console, const PreparedNode& node, std::string_view said_after) {
    if (node.over_long) console.beep();
    // Put in place, or rewritten in place, whole: a closed console window waits for it.
    program_steps().run([&] { console.files().close(node.channel); }, said_after);
}

}  // namespace tw

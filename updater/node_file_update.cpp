#include "updater/node_file_update.h"

#include <vector>

namespace tw {
namespace {

constexpr int kNodeChannel = 1;
// A node file is padded to this many lines; PCBoard reads the event lines from it.
constexpr std::size_t kShortestNodeFile = 190;
// More lines than this are not a PCBoard 14.5 node file: the operator hears a bell.
constexpr std::size_t kLongestExpectedNodeFile = 200;

}  // namespace

bool update_node_file(Console& console, const std::string& node_path, EventForm form, const EventAnswers& answers) {
    if (node_path.empty()) return false;

    std::vector<std::string> lines;  // lines[0] is line 1
    console.open_text_file(node_path, kNodeChannel, FileMode::read, true);
    while (!console.at_end(kNodeChannel)) lines.push_back(console.read_line(kNodeChannel));
    console.close_file(kNodeChannel);
    if (lines.size() > kLongestExpectedNodeFile) console.beep();
    if (lines.size() < kShortestNodeFile) lines.resize(kShortestNodeFile);

    auto line = [&lines](int number) -> std::string& { return lines[number - 1]; };
    line(kEventActiveLine) = answers.active;
    if (form == EventForm::active) {
        line(kStartTimeLine) = answers.start_time;
        line(kSuspendMinutesLine) = answers.suspend_minutes;
        line(kDisallowUploadsLine) = answers.disallow_uploads;
        line(kSlidingLine) = answers.sliding;
        line(kUploadMinutesLine) = answers.upload_minutes;
    }

    // Every line read goes back; the new file takes the old one's place only once complete.
    console.open_text_file(node_path, kNodeChannel, FileMode::replace, true);
    for (const std::string& text : lines) console.write_line(kNodeChannel, text);
    console.close_file(kNodeChannel);
    return true;
}

}  // namespace tw

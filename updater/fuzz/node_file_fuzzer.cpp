// update_node_file over any node file: every line but the event lines of the
// form comes back as it was read, and the file has at least 190 lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/tests/fake_host.h"
#include "files/tests/temp_folder.h"
#include "updater/node_file_update.h"

namespace {

// The lines as a reader of the file takes them: up to a Ctrl-Z, each ended by CR LF, CR or LF.
std::vector<std::string> lines_of(std::string data) {
    data = data.substr(0, data.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t end = data.find_first_of("\r\n", at);
        if (end == std::string::npos) end = data.size();
        lines.push_back(data.substr(at, end - at));
        at = end;
        if (at < data.size() && data[at] == '\r') ++at;
        if (at < data.size() && data[at] == '\n') ++at;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tw::test::TempFolder folder;
    if (size == 0) return 0;
    const tw::EventForm form = data[0] & 1 ? tw::EventForm::active : tw::EventForm::inactive;
    const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
    folder.write("PCB/pcboard.dat", content);

    const tw::EventAnswers answers{"-1", "06:00", "15", "0", "30", "-1"};
    tw::test::FakeHost host(folder.path());
    host.set_environment("TIDEWARDEN_DRIVE_C", folder.path());
    tw::Console console(host, true);
    try {
        if (!tw::update_node_file(console, "C:\\PCB\\pcboard.dat", form, answers)) std::abort();
    } catch (const tw::DosError&) {
        std::abort();  // a node file that can be read and written is always updated
    }

    std::vector<std::string> expected = lines_of(content);
    if (expected.size() < 190) expected.resize(190);
    expected[tw::kEventActiveLine - 1] = answers.active;
    if (form == tw::EventForm::active) {
        expected[tw::kStartTimeLine - 1] = answers.start_time;
        expected[tw::kSuspendMinutesLine - 1] = answers.suspend_minutes;
        expected[tw::kDisallowUploadsLine - 1] = answers.disallow_uploads;
        expected[tw::kSlidingLine - 1] = answers.sliding;
        expected[tw::kUploadMinutesLine - 1] = answers.upload_minutes;
    }
    std::string joined;
    for (const std::string& line : expected) joined += line + "\r\n";
    if (folder.read("PCB/pcboard.dat") != joined) std::abort();
    return 0;
}

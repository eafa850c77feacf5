/*
 * Runs the built program in a pseudo-terminal with the fault shim preloaded and returns its exit
 * code and screen. A test gets a folder from bbs_of, builds the environment that names the failing
 * step, passes both to run_updater and can then read the shim's log with logged_steps.
 */
#include "updater/tests/fault_run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/harness/pty_session.h"

namespace tw::test {

std::map<std::string, std::string> fault_environment(const TempFolder& folder, long step, int error,
                                                     const std::string& log, const std::string& refused) {
    // getenv gives null for an unset variable, which must not reach the string's constructor.
    // Options already set are kept and joined to the new one by a colon.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return {
        {"TIDEWARDEN_DRIVE_C", folder.path()},
        {"LD_PRELOAD", FAULT_SHIM},
        {"TIDEWARDEN_FAULT_STEP", std::to_string(step)},
        {"TIDEWARDEN_FAULT_ERRNO", std::to_string(error)},
        {"TIDEWARDEN_FAULT_LOG", log},
        {"TIDEWARDEN_FAULT_OPEN", refused},
        // A sanitized build must let the shim come first.
        {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
    };
}

Outcome run_updater(const TempFolder& folder, const std::map<std::string, std::string>& environment) {
    PtyOptions options;
    options.program = TIDEWRDN;
    options.folder = folder.path();
    options.environment = environment;
    PtySession session(options);
    auto shows = [&](const char* text) { return session.screen_text().find(text) != std::string::npos; };
    // A fault can bring the failure screen before the first question, so either ends the wait; the
    // answers are typed only when the failure screen is not there.
    session.wait_until([&] { return shows("Is a Timed Event Active (Y/N) ?") || shows("Hit any key"); });
    if (!shows("Hit any key")) session.type(kActiveRunKeys);
    session.wait_until([&] { return shows("Hit any key") || shows("Finished"); });
    std::string screen = session.screen_text();
    if (screen.find("Hit any key") == std::string::npos) return {session.wait_exit(), screen};
    return {session.press_keys_until_exit(), screen};
}

std::unique_ptr<TempFolder> bbs_of(int nodes) {
    auto folder = std::make_unique<TempFolder>();
    make_node_tree(*folder, "PCB", nodes);
    write_settings(*folder, {.nodes = std::to_string(nodes), .numbers = {}});
    return folder;
}

std::vector<LoggedStep> logged_steps(const std::string& log) {
    std::vector<LoggedStep> steps;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        // Value-initialized, so a line without a name leaves `name` empty and the numbers start at
        // 0.
        LoggedStep step{};
        fields >> step.step >> step.call >> step.name;
        steps.push_back(step);
    }
    return steps;
}

std::string unwrapped(std::string text) {
    std::erase_if(text, [](char ch) { return ch == '\n' || ch == ' '; });
    return text;
}

}  // namespace tw::test

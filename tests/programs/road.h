// A BBS of three nodes and one of the built programs started on it, however
// the programs start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/programs/program_start.h"
#include "updater/tests/node_tree.h"

namespace tw::test {

// A BBS of three nodes, and one of the programs started on it in a pseudo-terminal.
template <ProgramStart Start>
struct Road {
    static constexpr double kPatience = Start::kPatience;
    using BeforeStart = std::function<std::optional<InTheWay>(const TempFolder&, PtyOptions&)>;
    TempFolder folder;
    std::optional<InTheWay> in_the_way;  // goes once the program has, before the folder
    std::unique_ptr<PtySession> session;

    // `before_start` changes the BBS, or how the program starts, first; where it
    // gives nothing, the program does not start and `session` stays empty.
    Road(const Start& start, const std::string& program, Started started = Started::kAsAnOperatorDoes,
         const BeforeStart& before_start = {}) {
        make_node_tree(folder, "PCB", 3);
        if (program == "tidewrdn") write_settings(folder, Settings{});
        PtyOptions options = start.in_terminal(program, folder, started);
        if (before_start && !(in_the_way = before_start(folder, options))) return;
        session = std::make_unique<PtySession>(options);
    }
    void answer(const std::string& question, const std::string& reply) {
        ASSERT_TRUE(session->wait_for_text(question, kPatience)) << session->screen_text();
        session->type(reply + "\r");
    }
    // Answers tidesetp's four questions.
    void set_up(const std::string& drive, const std::string& dir, const std::string& nodes,
                const std::string& selection) {
        answer("What is your drive your nodes are stored on ?", drive);
        answer("What is your nodes directory EX. PCB ?", dir);
        answer("How many nodes do you have ?", nodes);
        answer("[ A / I ] ?", selection);
    }
    // Waits for the key prompt that ends tidesetp's dialogue and presses a key.
    void load_updater() {
        ASSERT_TRUE(session->wait_for_text("Press Any Key To Load Tidewarden", kPatience)) << session->screen_text();
        session->type(" ");
    }
    std::string node(const std::string& name) const { return folder.read(name + "/pcboard.dat"); }
};

}  // namespace tw::test

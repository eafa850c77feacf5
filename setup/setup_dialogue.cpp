#include "setup/setup_dialogue.h"

#include "setup/launch.h"
#include "setup/node_picker.h"
#include "shared/settings_files.h"
#include "shared/title_box.h"

namespace tw {
namespace {

constexpr int kQuestionColor = 4;  // red
constexpr int kQuestionColumn = 5;

std::string ask(Console& console, int row, const char* question) {
    console.move_cursor(row, kQuestionColumn);
    return console.prompt_line(question);
}

}  // namespace

void run_setup(Console& console) {
    for (;;) {
        console.clear_screen();
        draw_title_box(console, " Configuration Module Version 1.0 for Tidewarden 1.0 ", 10);
        console.set_color(kQuestionColor);

        settings::write_value(console, settings::kDrive,
                              ask(console, 11, " What is your drive your nodes are stored on "));
        settings::write_value(console, settings::kDir, ask(console, 13, " What is your nodes directory EX. PCB "));
        std::string node_count = ask(console, 15, " How many nodes do you have ");
        settings::write_value(console, settings::kNodes, node_count);
        std::string selection = ask(console, 17, " Would you like to set All or Individual nodes [ A / I ] ");

        // Only the single letter counts, so "All" starts the questions over.
        if (selection == "A" || selection == "a") {
            settings::write_value(console, settings::kTotal, settings::kAllNodes);
            console.set_color(7);
            console.move_cursor(21, kQuestionColumn);
            console.print_line(" Press Any Key To Load Tidewarden ");
            console.wait_key();
            launch_updater(console);
        }
        if (selection == "I" || selection == "i") {
            console.clear_screen();
            settings::write_value(console, settings::kTotal, settings::kChosenNodes);
            pick_nodes(console, node_count);
            launch_updater(console);
        }
        // Deleting a file that is gone ends the program, so this order decides which files are
        // left after a failure. total.dat and numbers.dat are not touched here.
        settings::remove(console, settings::kNodes);
        settings::remove(console, settings::kDrive);
        settings::remove(console, settings::kDir);
    }
}

}  // namespace tw

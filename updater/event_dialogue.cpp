/*
 * Asks the operator whether a timed event is active and, if so, for its details, then hands the
 * encoded answers to a run that rewrites the node files. One loop serves all nodes and another the
 * chosen ones; they share the questions and differ in the run they start. An answer that is
 * neither yes nor no to the first question goes round the loop again. For chosen nodes the
 * selection is opened before the first question and read later by the run, so its channel has to
 * stay open in between.
 */
#include "updater/event_dialogue.h"

#include "shared/channels.h"
#include "shared/settings_files.h"
#include "shared/title_box.h"
#include "updater/node_run.h"

namespace tw {
namespace {

constexpr int kQuestionColor = 4;  // red
constexpr int kConfirmColor = 14;  // yellow
constexpr int kQuestionColumn = 12;

// One letter alone counts: "yes" typed in full is neither a yes nor a no.
bool is_yes(const std::string& answer) { return answer == "Y" || answer == "y"; }
bool is_no(const std::string& answer) { return answer == "N" || answer == "n"; }

// "-1" for yes, "0" for no, anything else as typed.
std::string encode_yes_no(const std::string& answer) {
    if (is_yes(answer)) return "-1";
    if (is_no(answer)) return "0";
    return answer;
}

std::string ask(Console& console, int row, const char* question) {
    console.move_cursor(row, kQuestionColumn);
    return console.prompt_line(question);
}

std::string ask_event_active(Console& console) {
    console.set_color(kQuestionColor);
    return ask(console, 12, " Is a Timed Event Active (Y/N) ");
}

// The questions of an active event, from the start time on, encoded.
EventAnswers ask_active_event(Console& console) {
    EventAnswers answers;
    // Both callers come here after a yes to the first question, so this line is set without
    // asking.
    answers.active = "-1";
    // Anything but Y, an empty answer included, asks for the time again; the text typed last is
    // kept as it stands.
    for (;;) {
        console.set_color(kQuestionColor);
        answers.start_time = ask(console, 14, " Time to Begin Event (Military time) Ex. 06:00 ");
        console.set_color(kConfirmColor);
        console.move_cursor(16, kQuestionColumn);
        console.print_text(" Is this the time correct time ");
        console.print_line(answers.start_time);
        console.move_cursor(16, 62);
        if (is_yes(console.prompt_line("  (Y/N) "))) break;
    }
    // Kept apart from the answers because the loop tests the letter itself. An answer other than Y
    // or N repeats all four questions, not just the last.
    std::string sliding;
    do {
        console.set_color(kQuestionColor);
        answers.suspend_minutes = ask(console, 18, " Minutes Prior to Suspend All Activity ");
        answers.disallow_uploads = ask(console, 20, " Disallow Uploads Prior to an Event ");
        answers.upload_minutes = ask(console, 22, " Minutes Prior to Disallow Uploads ");
        console.set_color(kQuestionColor);
        sliding = ask(console, 24, " Would You Like The Event To Be A Sliding One (Y/N)");
    } while (!is_yes(sliding) && !is_no(sliding));
    // Encoded after the loop, so that a repeated round starts from typed text: "Y" becomes "-1",
    // "n" becomes "0", and "maybe" stays "maybe".
    answers.disallow_uploads = encode_yes_no(answers.disallow_uploads);
    answers.sliding = encode_yes_no(sliding);
    return answers;
}

[[noreturn]] void all_nodes_flow(Console& console, const NodeLayout& layout) {
    for (;;) {
        int node_count = settings::read_number(console, settings::kNodes);
        std::string active = ask_event_active(console);
        if (is_yes(active)) {
            EventAnswers answers = ask_active_event(console);
            console.clear_screen();
            run_all_nodes(console, layout, node_count, EventForm::active, answers);
        }
        // The empty answers are enough here: the run itself sets the active line to "0" and the
        // inactive form writes no other.
        if (is_no(active)) run_all_nodes(console, layout, node_count, EventForm::inactive, EventAnswers{});
    }
}

[[noreturn]] void chosen_nodes_flow(Console& console, const NodeLayout& layout) {
    for (;;) {
        settings::read_number(console, settings::kNodes);  // read as in the all-nodes flow; not used here
        std::string active = ask_event_active(console);
        if (is_yes(active)) {
            EventAnswers answers = ask_active_event(console);
            console.clear_screen();
            run_chosen_nodes(console, layout, EventForm::active, answers);
            finish_chosen_nodes(console, EventForm::active);
        }
        if (is_no(active)) {
            run_chosen_nodes(console, layout, EventForm::inactive, EventAnswers{});
            finish_chosen_nodes(console, EventForm::inactive);
        }
        // Any other answer asks again: the operator's node selection is kept.
    }
}

}  // namespace

void run_event_updater(Console& console) {
    NodeLayout layout;
    layout.base = settings::read_text(console, settings::kDir);
    // The run for chosen nodes reads its numbers from this channel, and finish_chosen_nodes closes
    // it.
    if (settings::read_text(console, settings::kTotal) != settings::kAllNodes)
        settings::open_for_reading(console, settings::kNumbers, channels::kSelection);

    console.clear_screen();
    draw_title_box(console, " Tidewarden Version 1.0 for Pcboard 14.5 ", 17);

    layout.drive = settings::read_text(console, settings::kDrive);
    std::string selection_mode = settings::read_text(console, settings::kTotal);
    if (selection_mode == "YES" || selection_mode == "yes")
        all_nodes_flow(console, layout);
    else
        chosen_nodes_flow(console, layout);
}

}  // namespace tw

// Turns the screen model into a plain-text transcript, for output that is no
// terminal (a pipe, a log file): each row's text as the program writes it, a
// line end where the row ends, no escape sequences, no colours, no bell.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "screen/display.h"
#include "screen/screen_model.h"

namespace tw {

class TranscriptDisplay : public Display {
public:
    // `utf8`: code-page-437 characters as their Unicode equivalents; otherwise
    // as ASCII stand-ins. Each line ends with `line_end` (CR LF on Windows).
    // `heading`, unless empty, is the transcript's first line, so that a log of
    // many runs says which is which; a transcript that goes on from the screen
    // of the program that started this one has it already.
    explicit TranscriptDisplay(bool utf8, std::string line_end = "\n", std::string heading = "")
        : utf8_(utf8), line_end_(std::move(line_end)), heading_(std::move(heading)) {}

    void start(const DisplaySink&) override {}
    void restart(const DisplaySink&) override {}
    // Every row written since the last look, top to bottom, as a line of its
    // own, also when its text came out the same (a question asked again); a
    // row the screen wrapped into goes on the line of the row above. The
    // cursor's row only up to the cursor, with no line end yet: a question
    // stands there while its answer is typed, and the answer, as entered,
    // then goes on the same line.
    void update(const ScreenModel& model, const DisplaySink& out) override;
    // Ends the line left open.
    void release(const DisplaySink& out) override;
    void adopt(const ScreenModel& model) override;
    bool takes_every_row() const override { return true; }

private:
    void end_open_line(std::string& out);
    void append_text(std::string& out, const std::string& cells) const;

    bool utf8_;
    std::string line_end_;
    std::string heading_;  // still to be written
    // Each row's characters as the transcript last wrote them, trailing blanks left out.
    std::array<std::string, ScreenModel::kTextRows> written_{};
    // Each row's stamp when the transcript last looked at it.
    std::array<unsigned long, ScreenModel::kTextRows> seen_{};
    int open_row_ = 0;       // the row whose line is not ended yet; 0: none
    std::string open_rest_;  // what that row shows beyond the cursor, written when the line ends
    unsigned long seen_clears_ = 0;
    unsigned long seen_scrolls_ = 0;
};

}  // namespace tw

/*
 * Turns successive states of a screen model into plain text that can only be added to. For each
 * screen row, written_ remembers what has already been put out, and update emits the difference.
 * The cursor's row may stay open, without a line end, so that later text can continue it; adopt
 * takes a screen as already written, and release completes the open line.
 */
#include "console/transcript_display.h"

#include <algorithm>

#include "console/cp437.h"

namespace tw {
namespace {

// The characters of `row` in columns 1 to `end_column`, trailing blanks left out.
std::string row_text(const ScreenModel& model, int row, int end_column) {
    std::string text = model.text(row, 1, end_column);
    // The explicit length 2 is needed because the set contains a NUL, at which a plain literal
    // would end.
    std::size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

void TranscriptDisplay::adopt(const ScreenModel& model) {
    for (int row = 1; row <= ScreenModel::kTextRows; ++row)
        written_[row - 1] = row_text(model, row, ScreenModel::kColumns);
    // No line is open, so an adopted row that changes comes out whole: "Press" growing into "Press
    // any key" gives the full text, not just the addition.
    open_row_ = 0;
    open_rest_.clear();
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();
}

std::string TranscriptDisplay::update(const ScreenModel& model) {
    std::string out;
    if (model.clears() != seen_clears_) {
        // What the cleared screen showed is in the transcript already.
        end_open_line(out);
        written_.fill("");
    } else if (model.scrolls() != seen_scrolls_) {
        // More scrolls than there are rows leave nothing of the old screen, and the limit keeps
        // the moves below inside the array.
        auto count = std::min<unsigned long>(model.scrolls() - seen_scrolls_, ScreenModel::kTextRows);
        std::move(written_.begin() + count, written_.end(), written_.begin());
        std::fill(written_.end() - count, written_.end(), "");
        // The open line moves up with its text: after 3 scrolls, row 10 becomes row 7, while row 2
        // is gone.
        if (open_row_ > static_cast<int>(count))
            open_row_ -= static_cast<int>(count);
        else
            end_open_line(out);  // its row went off the top
    }
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();

    const int cursor_row = model.row();
    for (int row = 1; row <= ScreenModel::kTextRows; ++row) {
        std::string& written = written_[row - 1];
        const std::string whole = row_text(model, row, ScreenModel::kColumns);
        if (row == cursor_row) {
            const std::string typed = row_text(model, row, std::min(model.column() - 1, ScreenModel::kColumns));
            if (row == open_row_ && typed.starts_with(written)) {
                append_text(out, typed.substr(written.size()));
            } else if (written.starts_with(typed)) {
                continue;  // nothing new before the cursor yet
            } else {
                end_open_line(out);
                append_text(out, typed);
                open_row_ = row;
            }
            // Just the part before the cursor counts as written; what stands to its right is kept
            // in open_rest_ for release. `typed` is never longer than `whole`, so the substr is in
            // range.
            written = typed;
            open_rest_ = whole.substr(typed.size());
            continue;
        }
        // The cursor has left the open line, so the rest and a line end follow: "Sure (Y/N) ?"
        // that now reads "Sure (Y/N) ? yes" adds " yes".
        if (row == open_row_ && whole.starts_with(written)) {
            append_text(out, whole.substr(written.size()));
        } else if (whole == written) {
            continue;
        } else {
            end_open_line(out);
            append_text(out, whole);
        }
        out += '\n';
        written = whole;
        if (row == open_row_) open_row_ = 0;
    }
    return out;
}

std::string TranscriptDisplay::release() {
    std::string out;
    if (open_row_ == 0) return out;
    append_text(out, open_rest_);
    // Recorded as written too, so that the next update does not put the same row out again.
    written_[open_row_ - 1] += open_rest_;
    end_open_line(out);
    return out;
}

void TranscriptDisplay::end_open_line(std::string& out) {
    if (open_row_ == 0) return;
    out += '\n';
    open_row_ = 0;
    open_rest_.clear();
}

void TranscriptDisplay::append_text(std::string& out, const std::string& cells) const {
    for (char ch : cells) append_shown_char(out, static_cast<std::uint8_t>(ch), utf8_);
}

}  // namespace tw

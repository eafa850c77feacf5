#include "screen/transcript_display.h"

#include <algorithm>

#include "cp437/cp437.h"

namespace tw {
namespace {

// The characters of `row` in columns 1 to `end_column`, trailing blanks left out.
std::string row_text(const ScreenModel& model, int row, int end_column) {
    std::string text = model.text(row, 1, end_column);
    std::size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

bool continued_below(const ScreenModel& model, int row) {
    return row < ScreenModel::kTextRows && model.continues(row + 1);
}

// The text of `row` as a line of the transcript holds it: all 80 columns where
// the text wraps on to the next row; up to the end of an entry that ended
// there, leaving out what an earlier, longer answer left behind it.
std::string line_text(const ScreenModel& model, int row) {
    if (continued_below(model, row)) return model.text(row);
    int end = model.entry_end(row);
    return row_text(model, row, end > 0 ? std::min(end - 1, ScreenModel::kColumns) : ScreenModel::kColumns);
}

// What the cursor's row shows so far: up to the cursor, or while an entry is
// typed, up to where it began (its typing, corrections among it, comes out
// once the entry has ended).
std::string text_so_far(const ScreenModel& model, int row) {
    int limit = std::min(model.column() - 1, ScreenModel::kColumns);
    if (model.entry_open()) limit = model.entry_start(row) > 0 ? model.entry_start(row) - 1 : 0;
    return row_text(model, row, limit);
}

}  // namespace

void TranscriptDisplay::adopt(const ScreenModel& model) {
    heading_.clear();
    for (int row = 1; row <= ScreenModel::kTextRows; ++row) {
        written_[row - 1] = line_text(model, row);
        seen_[row - 1] = model.stamp(row);
    }
    open_row_ = 0;
    open_rest_.clear();
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();
}

void TranscriptDisplay::update(const ScreenModel& model, const DisplaySink& sink) {
    std::string out;
    if (!heading_.empty()) {
        out = heading_ + line_end_;
        heading_.clear();
    }
    if (model.clears() != seen_clears_) {
        // What the cleared screen showed is in the transcript already.
        end_open_line(out);
        written_.fill("");
        seen_.fill(0);
    } else if (model.scrolls() != seen_scrolls_) {
        auto count = std::min<unsigned long>(model.scrolls() - seen_scrolls_, ScreenModel::kTextRows);
        std::move(written_.begin() + count, written_.end(), written_.begin());
        std::fill(written_.end() - count, written_.end(), "");
        std::move(seen_.begin() + count, seen_.end(), seen_.begin());
        std::fill(seen_.end() - count, seen_.end(), 0);
        if (open_row_ > static_cast<int>(count))
            open_row_ -= static_cast<int>(count);
        else
            end_open_line(out);  // its row went off the top
    }
    seen_clears_ = model.clears();
    seen_scrolls_ = model.scrolls();

    for (int row = 1; row <= ScreenModel::kTextRows; ++row) {
        std::string& written = written_[row - 1];
        const bool changed = model.stamp(row) != seen_[row - 1];
        seen_[row - 1] = model.stamp(row);
        if (row == model.row()) {
            if (!changed) continue;
            const std::string so_far = text_so_far(model, row);
            if (row == open_row_ && so_far.starts_with(written)) {
                append_text(out, so_far.substr(written.size()));
            } else if (row == open_row_ && written.starts_with(so_far)) {
                continue;  // nothing new before the cursor yet
            } else {
                end_open_line(out);
                append_text(out, so_far);
                open_row_ = row;
            }
            written = so_far;
            const std::string whole = line_text(model, row);
            open_rest_ = whole.starts_with(written) ? whole.substr(written.size()) : "";
            continue;
        }
        // A row written again is a line again, though its text be the same: a question asked anew.
        if (!changed && row != open_row_) continue;
        const std::string whole = line_text(model, row);
        if (row == open_row_ && whole.starts_with(written)) {
            append_text(out, whole.substr(written.size()));
        } else if (changed || row != open_row_) {
            end_open_line(out);
            append_text(out, whole);
        }
        written = whole;
        if (row == open_row_) open_row_ = 0;
        if (continued_below(model, row)) {
            // The line goes on in the next row, which the screen wrapped it into.
            end_open_line(out);
            open_row_ = row + 1;
            written_[row] = "";
            open_rest_.clear();
        } else {
            out += line_end_;
        }
    }
    if (!out.empty()) sink(out);
}

void TranscriptDisplay::release(const DisplaySink& sink) {
    std::string out;
    if (open_row_ == 0) return;
    append_text(out, open_rest_);
    written_[open_row_ - 1] += open_rest_;
    end_open_line(out);
    sink(out);
}

void TranscriptDisplay::end_open_line(std::string& out) {
    if (open_row_ == 0) return;
    out += line_end_;
    open_row_ = 0;
    open_rest_.clear();
}

void TranscriptDisplay::append_text(std::string& out, const std::string& cells) const {
    for (char ch : cells) append_shown_char(out, static_cast<std::uint8_t>(ch), utf8_);
}

}  // namespace tw

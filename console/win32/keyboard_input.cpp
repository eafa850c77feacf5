#include "console/win32/keyboard_input.h"

#include <chrono>
#include <deque>
#include <vector>

#include "console/host.h"
#include "console/win32/key_translator.h"

namespace tw {
namespace {

// A console's key records, translated into bytes one record at a time.
class ConsoleInput : public KeyboardInput {
public:
    ConsoleInput(HANDLE input, HANDLE ctrl_c_typed) : input_(input), ctrl_c_typed_(ctrl_c_typed) {}

    int taken_byte() override {
        if (taken_.empty()) return -1;
        int byte = taken_.front();
        taken_.pop_front();
        return byte;
    }
    int next(double timeout) override {
        if (resized_) {
            resized_ = false;
            return Host::kResized;
        }
        if (!wait_for_record(timeout)) return Host::kNoByte;
        take_record();  // or nothing, when a counted Ctrl-C woke the wait
        return kLookAgain;
    }
    Wait wait(double timeout) override {
        if (timeout <= 0 || !wait_for_record(timeout)) return Wait::timed_out;
        if (!byte_waits()) take_record();  // a key going up, the mouse, the focus: nothing to wait for
        return Wait::look_again;
    }
    bool byte_waits() override { return !taken_.empty() || record_bytes() > 0; }
    int waiting_bytes() override { return static_cast<int>(taken_.size()) + record_bytes(); }
    void discard() override {
        taken_.clear();
        FlushConsoleInputBuffer(input_);
    }

private:
    // Waits at most `timeout` seconds (negative: no limit) for an input record or a counted Ctrl-C.
    bool wait_for_record(double timeout) {
        DWORD wait = timeout < 0 ? INFINITE : static_cast<DWORD>(timeout * 1000);
        HANDLE waited[] = {input_, ctrl_c_typed_};
        DWORD result = WaitForMultipleObjects(2, waited, FALSE, wait);
        return result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1;
    }

    // Takes one input record, nothing ahead of it; none when none waits.
    void take_record() {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input_, &count) || count == 0) return;
        if (!ReadConsoleInputW(input_, &record, 1, &count) || count == 0) return;
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) resized_ = true;
        if (record.EventType != KEY_EVENT) return;
        for (char byte : translator_.bytes(record.Event.KeyEvent)) taken_.push_back(static_cast<unsigned char>(byte));
    }

    // How many bytes the key records waiting in the console send, none of them taken.
    int record_bytes() {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input_, &count) || count == 0) return 0;
        std::vector<INPUT_RECORD> records(count);
        if (!PeekConsoleInputW(input_, records.data(), count, &count)) return 0;
        records.resize(count);
        int bytes = 0;
        for (const INPUT_RECORD& record : records)
            if (record.EventType == KEY_EVENT)
                bytes += static_cast<int>(peek_translator_.bytes(record.Event.KeyEvent).size());
        return bytes;
    }

    HANDLE input_;
    HANDLE ctrl_c_typed_;
    std::deque<unsigned char> taken_;  // the bytes of a key record taken, not yet read
    KeyTranslator translator_;
    KeyTranslator peek_translator_;
    bool resized_ = false;
};

// A keyboard that is a pipe or a file. A pipe whose waiting bytes can be
// counted is read only when a byte waits; a file, or a pipe that cannot be
// looked into (wine's), is read at once: a read never waits long, or must wait anyway.
class StreamInput : public KeyboardInput {
public:
    explicit StreamInput(HANDLE input) : input_(input) {
        DWORD available = 0;
        peekable_ =
            GetFileType(input_) == FILE_TYPE_PIPE && PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr);
    }

    int taken_byte() override { return -1; }
    int next(double timeout) override {
        if (peekable_) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
            for (;;) {
                DWORD available = 0;
                if (!PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) return Host::kEndOfInput;
                if (available > 0) break;
                if (timeout >= 0 && std::chrono::steady_clock::now() >= deadline) return Host::kNoByte;
                Sleep(5);
            }
        }
        unsigned char byte;
        DWORD count = 0;
        if (!::ReadFile(input_, &byte, 1, &count, nullptr) || count == 0) return Host::kEndOfInput;
        return byte;
    }
    Wait wait(double timeout) override {
        DWORD available = 0;
        if (peekable_ && !PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) return Wait::ready;  // ended
        if (timeout <= 0) return Wait::timed_out;
        Sleep(10);
        return Wait::look_again;
    }
    bool byte_waits() override {
        DWORD available = 0;
        return !peekable_ || (PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr) && available > 0);
    }
    int waiting_bytes() override {
        DWORD available = 0;
        if (peekable_ && PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr))
            return static_cast<int>(available);
        return 0;
    }
    void discard() override {
        for (int count = waiting_bytes(); count > 0; --count)
            if (next(0) < 0) break;
    }

private:
    HANDLE input_;
    bool peekable_ = false;  // a pipe whose waiting bytes can be counted
};

}  // namespace

std::unique_ptr<KeyboardInput> make_keyboard_input(HANDLE input, bool is_console, HANDLE ctrl_c_typed) {
    if (is_console) return std::make_unique<ConsoleInput>(input, ctrl_c_typed);
    return std::make_unique<StreamInput>(input);
}

}  // namespace tw

// A Console on a FakeHost over a temporary folder that is also drive C:.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "screen/ansi_display.h"
#include "console/console.h"
#include "console/tests/fake_host.h"
#include "files/file_system.h"
#include "files/tests/temp_folder.h"

namespace tw::test {

struct ConsoleRig {
    TempFolder folder;
    FakeHost host{folder.path()};
    Console console;

    // The files on `file_system`, the host's when null.
    explicit ConsoleRig(std::unique_ptr<FileSystem> file_system = nullptr)
        : console(host, true, std::make_unique<AnsiDisplay>(true), std::move(file_system)) {
        host.set_environment("TIDEWARDEN_DRIVE_C", folder.path());
    }

    // Runs `flow` as a whole program; returns its exit code.
    int run(const std::function<void(Console&)>& flow) {
        return console.run([&] { flow(console); });
    }
    // Row `row` of the screen model without its trailing blanks.
    std::string row(int row) const {
        std::string text = console.screen().text(row);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // Rows 1-25, each trimmed, joined by line feeds.
    std::string screen_text() const {
        std::string text;
        for (int r = 1; r <= ScreenModel::kRows; ++r) text += row(r) + "\n";
        return text;
    }
    bool shows(const std::string& text) const { return screen_text().find(text) != std::string::npos; }
    int color(int row, int column) const { return console.screen().cell(row, column).color; }
};

}  // namespace tw::test

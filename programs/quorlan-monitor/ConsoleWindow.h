#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/EventLoop.h"
#include "platform/QueuedLineWriter.h"
#include "state/WindowOps.h"

namespace quorlan {

// The window operations of a program without a window: every log line goes to standard
// output as it comes, every message to standard error, prefixed with the program's name.
class ConsoleWindow : public StatusPanels, public LogLines, public WindowShell, public SetupControls {
public:
    static constexpr const char* MessagePrefix = "quorlan-monitor: ";
    // Lines waiting for a slow reader of standard output; beyond them the oldest go.
    static constexpr std::size_t WaitingLines = 1000;

    ConsoleWindow(std::FILE* lines, std::FILE* messages, std::size_t waitingLines = WaitingLines)
        : lines_(lines), messages_(messages), waitingLines_(waitingLines), writer_(fileno(lines), waitingLines) {}
    // Waits a moment for the lines still queued, and says how many were dropped in all.
    ~ConsoleWindow() override;

    // A line ends in LF and goes out as soon as the reader takes it, so a pipe's reader
    // sees each as it happens; a reader that stalls never holds up the monitor.
    void appendLine(const std::string& line) override;
    // Standard output holds changes: a status that goes on from before a start is none.
    void appendKnownLine(const std::string&) override {}
    // Told on the loop, with the total so far, whenever a line is dropped.
    void onDropped(std::function<void(std::uint64_t)> told) { onDropped_ = std::move(told); }
    // Only DOWN lines from now on (--quiet).
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // The reader of the lines has gone (a closed pipe): nobody sees them any more.
    bool linesUnread() const { return linesUnread_ || writer_.readerGone(); }
    // Lines dropped because the reader did not take them in time.
    std::uint64_t droppedLines() const { return writer_.dropped(); }
    // Where the lines go into a pipe, its reader's going is noticed at once, not only at
    // the next line, which may be long in coming.
    void watchReader(EventLoop& loop);
    // The lines are already out; nothing is kept to clear or to save.
    void clear() override {}
    std::string text() const override { return {}; }

    void setPanelText(int panel, const std::string& text) override;
    std::string panelText(int panel) const override;
    void setPanelToolTip(int, const std::string&) override {}

    void setActivePage(Page) override {}
    int width() const override { return width_; }
    void setWidth(int width) override { width_ = width; }
    void showMessage(const std::string& text, const std::string& caption) override;
    void beep() override {}

    void setPositions(const SetupPositions&) override {}
    SetupTexts editTexts() const override { return {}; }

private:
    std::FILE* lines_;
    std::FILE* messages_;
    std::array<std::string, 3> panels_;
    int width_ = 0;
    bool linesUnread_ = false;
    std::size_t waitingLines_;
    bool toldDropping_ = false;
    bool quiet_ = false;
    std::function<void(std::uint64_t)> onDropped_;
    QueuedLineWriter writer_;
    std::unique_ptr<FdWatch> readerWatch_;
};

}  // namespace quorlan

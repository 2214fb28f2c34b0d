#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/EventLoop.h"
#include "platform/WindowOps.h"

namespace quorlan {

// The window operations of a program without a window: every log line goes to standard
// output as it comes, every message to standard error, prefixed with the program's name.
class ConsoleWindow : public StatusPanels, public LogLines, public WindowShell, public SetupControls {
public:
    static constexpr const char* MessagePrefix = "quorlan-monitor: ";

    ConsoleWindow(std::FILE* lines, std::FILE* messages) : lines_(lines), messages_(messages) {}

    // A line ends in LF and is flushed at once, so a pipe's reader sees each as it happens.
    void appendLine(const std::string& line) override;
    // The reader of the lines has gone (a closed pipe): nobody sees them any more.
    bool linesUnread() const { return linesUnread_; }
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
    std::unique_ptr<FdWatch> readerWatch_;
};

}  // namespace quorlan

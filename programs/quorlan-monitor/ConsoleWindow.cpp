/*
 * Hands log lines to a queued writer and prints messages straight to a second stream, so a slow
 * reader costs old lines and not the monitor's time. A line passes three gates in appendLine: is
 * there a reader, does quiet mode let it through, did the queue have room.
 */
#include "programs/quorlan-monitor/ConsoleWindow.h"

#include <sys/stat.h>

#include <cerrno>

#include "state/ProgramState.h"

namespace quorlan {

void ConsoleWindow::appendLine(const std::string& line) {
    // Comes first, so lines after the reader has gone are neither queued nor counted as dropped.
    if (linesUnread()) return;
    if (quiet_ && line.rfind(std::string(fixed::Down) + ProgramState::LogSeparator, 0) != 0) return;
    if (writer_.push(line)) return;
    if (onDropped_) onDropped_(writer_.dropped());
    // The note is printed once per window, but the callback above has already had the new total
    // for each drop.
    if (toldDropping_) return;
    toldDropping_ = true;
    std::fprintf(messages_,
                 "%sstandard output is not read fast enough: beyond %zu waiting lines the oldest are dropped "
                 "(counted in quorlan_stdout_dropped_lines_total).\n",
                 MessagePrefix, waitingLines_);
    std::fflush(messages_);
}

ConsoleWindow::~ConsoleWindow() {
    writer_.drain(std::chrono::milliseconds(200));
    if (const std::uint64_t dropped = writer_.dropped(); dropped > 0) {
        std::fprintf(messages_, "%s%llu line(s) of standard output were dropped: the reader did not take them.\n",
                     MessagePrefix, static_cast<unsigned long long>(dropped));
        std::fflush(messages_);
    }
}

void ConsoleWindow::watchReader(EventLoop& loop) {
    struct stat st {};
    // Only a pipe: a terminal on the same descriptor would be readable whenever a key is typed.
    if (fstat(fileno(lines_), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    // The write end of a pipe reports an error, and nothing else, once no reader is left.
    readerWatch_ = loop.watchReadable(fileno(lines_), [this] { linesUnread_ = true; });
}

void ConsoleWindow::setPanelText(int panel, const std::string& text) {
    // Tested while still signed: a negative index cast to size_t would become a huge one.
    if (panel >= 0 && panel < static_cast<int>(panels_.size())) panels_[static_cast<std::size_t>(panel)] = text;
}

std::string ConsoleWindow::panelText(int panel) const {
    if (panel < 0 || panel >= static_cast<int>(panels_.size())) return {};
    return panels_[static_cast<std::size_t>(panel)];
}

void ConsoleWindow::showMessage(const std::string& text, const std::string&) {
    std::fprintf(messages_, "%s%s\n", MessagePrefix, text.c_str());
    std::fflush(messages_);
}

}  // namespace quorlan

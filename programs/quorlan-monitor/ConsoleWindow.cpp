#include "programs/quorlan-monitor/ConsoleWindow.h"

#include <sys/stat.h>

#include <cerrno>

namespace quorlan {

void ConsoleWindow::appendLine(const std::string& line) {
    if (linesUnread_) return;
    std::fwrite(line.data(), 1, line.size(), lines_);
    std::fputc('\n', lines_);
    if (std::fflush(lines_) != 0 && errno == EPIPE) linesUnread_ = true;
}

void ConsoleWindow::watchReader(EventLoop& loop) {
    struct stat st {};
    // Only a pipe: a terminal on the same descriptor would be readable whenever a key is typed.
    if (fstat(fileno(lines_), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    // The write end of a pipe reports an error, and nothing else, once no reader is left.
    readerWatch_ = loop.watchReadable(fileno(lines_), [this] { linesUnread_ = true; });
}

void ConsoleWindow::setPanelText(int panel, const std::string& text) {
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

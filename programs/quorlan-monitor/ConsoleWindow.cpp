#include "programs/quorlan-monitor/ConsoleWindow.h"

namespace quorlan {

void ConsoleWindow::appendLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), lines_);
    std::fputc('\n', lines_);
    std::fflush(lines_);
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

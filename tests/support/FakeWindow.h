/*
 * Test doubles for the status panels, log, window shell and setup controls. Setters store what
 * they are given in public fields, which the matching getters read back and a test can inspect or
 * preset directly. Fakes given the same `events` vector also append short strings to it, so a test
 * can check the order of calls across them; getters, tool tips and the address family text add
 * none. The vector stays the caller's and must outlive the fakes that point to it.
 */
#pragma once

#include <array>
#include <string>
#include <vector>

#include "state/WindowOps.h"

namespace quorlan::test {

// Plain-data stand-ins for the window operations, recording what the core did to them.
// `events` keeps one entry per call, in order, across all four fakes that share it.

struct FakeStatusPanels : StatusPanels {
    explicit FakeStatusPanels(std::vector<std::string>* events = nullptr) : events(events) {}
    // Panels are 0 to 2: at() throws std::out_of_range for any other, before the history or the
    // events get an entry. Setting panel 1 to "Up" adds the event "panel1=Up".
    void setPanelText(int panel, const std::string& text) override {
        texts.at(panel) = text;
        history.push_back({panel, text});
        if (events) events->push_back("panel" + std::to_string(panel) + "=" + text);
    }
    std::string panelText(int panel) const override { return texts.at(panel); }
    void setPanelToolTip(int panel, const std::string& text) override { toolTips.at(panel) = text; }

    std::array<std::string, 3> texts;
    std::array<std::string, 3> toolTips;
    // Keeps every text set, repeats included, where `texts` holds just the latest of each panel.
    std::vector<std::pair<int, std::string>> history;
    std::vector<std::string>* events;
};

// Lines as the monitor appends them; `text()` joins them with CR LF after each line.
struct FakeLogLines : LogLines {
    explicit FakeLogLines(std::vector<std::string>* events = nullptr) : events(events) {}
    void appendLine(const std::string& line) override {
        lines.push_back(line);
        if (events) events->push_back("log=" + line);
    }
    void clear() override {
        lines.clear();
        // The "log=" events of the dropped lines stay in `events`.
        if (events) events->push_back("log cleared");
    }
    std::string text() const override {
        std::string t;
        for (const auto& l : lines) t += l + "\r\n";
        return t;
    }

    std::vector<std::string> lines;
    std::vector<std::string>* events;
};

struct FakeWindowShell : WindowShell {
    explicit FakeWindowShell(std::vector<std::string>* events = nullptr) : events(events) {}
    void setActivePage(Page page) override {
        activePage = page;
        if (events) events->push_back("page=" + std::to_string(static_cast<int>(page)));
    }
    int width() const override { return width_; }
    void setWidth(int w) override {
        width_ = w;
        if (events) events->push_back("width=" + std::to_string(w));
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption});
        // The event puts the caption first, while the pair in `messages` has the text first.
        if (events) events->push_back("message=" + caption + ": " + text);
    }
    void beep() override {
        ++beeps;
        if (events) events->push_back("beep");
    }

    Page activePage = Page::Setup;
    int width_ = 435;
    int beeps = 0;
    std::vector<std::pair<std::string, std::string>> messages;  // (text, caption)
    std::vector<std::string>* events;
};

struct FakeSetupControls : SetupControls {
    explicit FakeSetupControls(std::vector<std::string>* events = nullptr) : events(events) {}
    // The edit texts follow the positions: a position of 5 makes its text "5", replacing whatever
    // a test had typed there. To simulate typing, change `texts` after this call.
    void setPositions(const SetupPositions& p) override {
        positions = p;
        for (std::size_t i = 0; i < p.size(); ++i) texts[i] = std::to_string(p[i]);
        if (events) events->push_back("updowns");
    }
    SetupTexts editTexts() const override { return texts; }
    void setAddressFamilyText(const std::string& text) override { family = text; }
    std::string addressFamilyText() const override { return family; }

    SetupPositions positions{};
    SetupTexts texts;
    std::string family;
    std::vector<std::string>* events;
};

}  // namespace quorlan::test

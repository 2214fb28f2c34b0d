#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The few window operations the window-free logic needs. MainWindow implements them on real
// widgets; tests implement them with plain data.

namespace quorlan {

// Panel 0 the clock, panel 1 the cycle's activity, panel 2 the DAT file's name.
class StatusPanels {
public:
    virtual ~StatusPanels() = default;
    virtual void setPanelText(int panel, const std::string& text) = 0;
    virtual std::string panelText(int panel) const = 0;
    // What the panel's text alone cannot say; shown when the pointer rests on the panel.
    virtual void setPanelToolTip(int panel, const std::string& text) = 0;
    // A warning about what the panel stands for that its own text and tooltip do not carry
    // (a broken rules file beside the list's name): marked on the panel and added to its
    // tooltip until set to "". Nothing where there is no panel to mark.
    virtual void setPanelWarning(int panel, const std::string& text) { (void)panel, (void)text; }
};

// The event log.
class LogLines {
public:
    virtual ~LogLines() = default;
    // Adds `line` as the new last line; always returns normally.
    virtual void appendLine(const std::string& line) = 0;
    // A line that says again what was known before a start or a list load (a DOWN site
    // still DOWN): the window's log shows it as any other; an output of changes alone
    // may leave it out.
    virtual void appendKnownLine(const std::string& line) { appendLine(line); }
    virtual void clear() = 0;
    // The whole text as it is saved: every line followed by CR LF.
    virtual std::string text() const = 0;
};

enum class Page { Monitor = 0, Setup = 1, Log = 2, Ping = 3 };

class WindowShell {
public:
    virtual ~WindowShell() = default;
    virtual void setActivePage(Page page) = 0;
    virtual int width() const = 0;
    virtual void setWidth(int width) = 0;
    // A message box owned by the main window with a single OK button; returns when closed.
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
    virtual void beep() = 0;
};

// The Setup page's up-downs and the texts of their edits, in the order PingTimeout,
// PacketsPerSite, InterPacketDelay, InterSiteDelay (the first four rows), then SitesAtOnce,
// DownAfter, UpAfter, LossWarn, RttWarn (the group beside them, top to bottom).
inline constexpr std::size_t SetupRowCount = 10;
using SetupPositions = std::array<std::int16_t, SetupRowCount>;
using SetupTexts = std::array<std::string, SetupRowCount>;

class SetupControls {
public:
    virtual ~SetupControls() = default;
    virtual void setPositions(const SetupPositions& positions) = 0;
    virtual SetupTexts editTexts() const = 0;
    // The address family's choice ("Any", "IPv4", "IPv6"); "" where the page has none,
    // and the setting then stays as it is.
    virtual void setAddressFamilyText(const std::string& text) { (void)text; }
    virtual std::string addressFamilyText() const { return {}; }
};

}  // namespace quorlan

#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "commands/BuiltInEditor.h"
#include "platform/BlockingJobs.h"
#include "platform/FileDialogs.h"
#include "ui/qt/QtFileDialogs.h"

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace quorlan {

// What the editor shows of a file's bytes and how it writes them back: UTF-8 where they
// are valid UTF-8, else Latin-1; CR LF line ends are edited as line breaks and written as
// CR LF again, so an unchanged text saves as the bytes it came from.
struct EditedText {
    QString text;
    bool latin1 = false;
    bool crLf = false;
};
EditedText decodeForEditing(const std::string& bytes);
// Latin-1 text that gained a character Latin-1 cannot hold is written as UTF-8.
std::string encodeEdited(const QString& text, bool latin1, bool crLf);

// A DAT file in a plain text editor of the program's own, with the load report of the
// text beside it. Tab types a tab, which DAT lines need. Save replaces the file off the window's thread (a new list first asks
// for a name); Cancel writes nothing. It deletes itself when closed.
class DatEditorWindow : public QDialog {
    Q_OBJECT
public:
    // What is said beside the text of its bytes; the DAT load report when unset.
    using Report = std::function<std::string(const std::string& bytes)>;

    // `path` "" for a new list; `note` says why this editor opened, shown above the text.
    DatEditorWindow(std::string path, const QString& note, BlockingJobs& jobs, QWidget* parent, Report report = {});

    QPlainTextEdit* text() const { return text_; }
    QLabel* report() const { return report_; }
    const std::string& path() const { return path_; }

    // How long the report waits for typing to pause before it reads the text again.
    static constexpr int ReportPauseMs = 150;

private:
    void readFile();
    void showRead(const std::string& bytes, int error, const std::string& errorText);
    void save();
    void saved(const std::string& failure);
    void refreshReport();
    void setBusy(bool busy);
    void reject() override;
    void updateTitle();

    std::string path_;
    BlockingJobs& jobs_;
    Report reportOf_;
    QtFileDialog saveDialog_;
    FileDialogState saveDialogState_;
    bool saving_ = false;
    bool latin1_ = false;
    bool crLf_ = false;
    bool readable_ = true;
    QLabel* note_;
    QPlainTextEdit* text_;
    QLabel* report_;
    QDialogButtonBox* buttons_;
    QTimer* reportPause_;
    // Results that come back after the window is gone find nothing.
    std::shared_ptr<DatEditorWindow*> alive_ = std::make_shared<DatEditorWindow*>(this);
};

// Opens a DatEditorWindow for each New... or Edit... that found no desktop editor.
class QtBuiltInEditor : public BuiltInEditor {
public:
    QtBuiltInEditor(BlockingJobs& jobs, QWidget* parent);
    void edit(const std::string& path, const std::string& why) override;
    // The rules file at `path`, with `report` (the check's messages) beside the text.
    void editRules(const std::string& path, const std::string& why, DatEditorWindow::Report report);

    // The window the last edit() opened, while it is open; for tests.
    DatEditorWindow* lastOpened() const;

private:
    BlockingJobs& jobs_;
    QWidget* parent_;
    QPointer<DatEditorWindow> lastOpened_;
};

}  // namespace quorlan

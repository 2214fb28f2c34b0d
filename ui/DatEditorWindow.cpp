/*
 * Shows a DAT file as editable text beside a report on its content, and writes it back in the
 * encoding and line ending it was read with. Reading and saving run as jobs: each takes copies of
 * what it needs, and its result returns through a weak pointer, since the window may be gone by
 * then. setBusy() derives what the user may do from readable_ and saving_, so those must be set
 * before it is called. Text passes through decodeForEditing() on the way in and encodeEdited() on
 * the way out, with plain "\n" in between.
 */
#include "ui/DatEditorWindow.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/FileReplace.h"
#include "platform/ReadFile.h"
#include "sites/LoadReport.h"
#include "ui/DisplayText.h"

namespace quorlan {

namespace {

// decode() is lazy: the bytes are decoded only on conversion to QString, so the variable must have
// that type for hasError() to have something to tell. Stateless makes a sequence cut off at the
// end an error instead of a wait for more input.
bool validUtf8(const std::string& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// The text as typed: the document's paragraph and line separators become line breaks, and
// every other character stays (the plain-text view would turn a no-break space into a space).
QString typedText(const QPlainTextEdit& edit) {
    QString text = edit.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

QString displayName(const std::string& path) {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
}

}  // namespace

EditedText decodeForEditing(const std::string& bytes) {
    EditedText edited;
    // Latin-1 is the fallback because it gives every byte a character, so no input is refused or
    // lost. A lone byte E9 is not valid UTF-8; it is shown as U+00E9 and saved as E9 again.
    edited.latin1 = !validUtf8(bytes);
    const QByteArray raw = QByteArray::fromStdString(bytes);
    edited.text = edited.latin1 ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
    // One "\r\n" is enough: a file that mixes both endings is saved with "\r\n" throughout.
    edited.crLf = edited.text.contains(QStringLiteral("\r\n"));
    if (edited.crLf) edited.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return edited;
}

// The text must hold bare "\n" line ends, as typedText() gives, or an existing "\r\n" would become
// "\r\r\n".
std::string encodeEdited(const QString& text, bool latin1, bool crLf) {
    QString out = text;
    if (crLf) out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // One character above U+00FF, such as the euro sign U+20AC, turns the whole file to UTF-8,
    // since toLatin1() could not keep it.
    const bool fitsLatin1 = std::all_of(out.begin(), out.end(), [](QChar c) { return c.unicode() <= 0xff; });
    return (latin1 && fitsLatin1 ? out.toLatin1() : out.toUtf8()).toStdString();
}

DatEditorWindow::DatEditorWindow(std::string path, const QString& note, BlockingJobs& jobs, QWidget* parent, Report report)
    : QDialog(parent), path_(std::move(path)), jobs_(jobs), reportOf_(std::move(report)),
      saveDialog_(QtFileDialog::Kind::Save, this) {
    // The window frees itself when closed, so it must be made with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("datEditor"));
    saveDialogState_.title = "Save the DAT file";
    saveDialogState_.defaultExtension = "dat";
    saveDialogState_.filters = datFileFilters();

    note_ = new QLabel(note, this);
    note_->setObjectName(QStringLiteral("datEditorNote"));
    note_->setWordWrap(true);
    note_->setVisible(!note.isEmpty());

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("datEditorText"));
    // DAT lines need tabs between address and location: Tab types one here.
    text_->setTabChangesFocus(false);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Taken after setFont(), whose width it depends on. Any address shorter than 16 characters
    // ends before the same stop, so the locations line up.
    text_->setTabStopDistance(text_->fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 16);

    report_ = new QLabel(this);
    report_->setObjectName(QStringLiteral("datEditorReport"));
    report_->setWordWrap(true);
    report_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    report_->setMinimumWidth(180);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Save leads to save(), not accept(): the window closes only once the file is known to be
    // written.
    connect(buttons_, &QDialogButtonBox::accepted, this, &DatEditorWindow::save);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* sideBySide = new QHBoxLayout;
    sideBySide->addWidget(text_, 3);
    sideBySide->addWidget(report_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addLayout(sideBySide, 1);
    layout->addWidget(buttons_);
    resize(720, 420);

    reportPause_ = new QTimer(this);
    reportPause_->setSingleShot(true);
    reportPause_->setInterval(ReportPauseMs);
    connect(reportPause_, &QTimer::timeout, this, &DatEditorWindow::refreshReport);
    // Each change restarts the single-shot timer, so the report is made again only after a pause
    // in typing.
    connect(text_, &QPlainTextEdit::textChanged, reportPause_, qOverload<>(&QTimer::start));

    updateTitle();
    if (path_.empty())
        refreshReport();
    else
        readFile();
    text_->setFocus();
}

void DatEditorWindow::updateTitle() {
    setWindowTitle(path_.empty() ? QStringLiteral("New DAT file - Quorlan")
                                 : displayName(path_) + QStringLiteral(" - Quorlan"));
}

// While reading, the text is locked and Save is off, but Cancel still works; while saving, Cancel
// is off too. A file that could not be read keeps Save off afterwards as well.
void DatEditorWindow::setBusy(bool busy) {
    text_->setReadOnly(busy);
    buttons_->button(QDialogButtonBox::Save)->setEnabled(!busy && readable_);
    buttons_->button(QDialogButtonBox::Cancel)->setEnabled(!saving_);
}

// Escape and closing by the frame also arrive here, so disabling the Cancel button alone would not
// hold the window open.
void DatEditorWindow::reject() {
    // A save under way finishes and closes the window itself.
    if (!saving_) QDialog::reject();
}

void DatEditorWindow::readFile() {
    setBusy(true);
    report_->setText(tr("Reading..."));
    struct Read {
        FileBytes file;
    };
    // Shared by the job, which fills it, and the completion, which reads it; it lives until both
    // are done, even if the window is closed first.
    auto read = std::make_shared<Read>();
    // Closing during the read deletes the window. lock() then gives nothing and the result is
    // dropped.
    std::weak_ptr<DatEditorWindow*> alive = alive_;
    jobs_.run(
        [read, path = path_] {
            read->file = readRegularFile(path);
            return std::string();
        },
        [alive, read](const std::string&) {
            if (const auto self = alive.lock())
                (*self)->showRead(read->file.bytes, read->file.opened ? 0 : read->file.error, read->file.errorText);
        });
}

void DatEditorWindow::showRead(const std::string& bytes, int error, const std::string& errorText) {
    // A name that does not exist yet is a new file to be written there.
    readable_ = error == 0 || error == ENOENT;
    if (!readable_) {
        note_->setText(toDisplayText(errorText + " (nothing can be saved over a file that cannot be read)"));
        note_->setVisible(true);
    }
    const EditedText edited = decodeForEditing(bytes);
    latin1_ = edited.latin1;
    crLf_ = edited.crLf;
    text_->setPlainText(edited.text);
    setBusy(false);
    refreshReport();
}

void DatEditorWindow::refreshReport() {
    // Filling the editor in showRead() also starts the timer; stopping it here avoids a second,
    // identical report.
    reportPause_->stop();
    // Describes the text as it stands in the editor, in the encoding a save would use but with
    // "\n" line ends.
    const std::string bytes = encodeEdited(typedText(*text_), latin1_, false);
    report_->setText(toDisplayText(reportOf_ ? reportOf_(bytes) : describeDatText(bytes)));
}

void DatEditorWindow::save() {
    if (path_.empty()) {
        // Cancelling the dialog leaves path_ empty, so the next Save asks again. Once chosen, the
        // name is kept even if writing fails, and a retry goes to the same file.
        if (!saveDialog_.execute(saveDialogState_)) return;
        path_ = withDefaultExtension(saveDialogState_.fileName, "dat");
        updateTitle();
    }
    saving_ = true;
    setBusy(true);
    std::weak_ptr<DatEditorWindow*> alive = alive_;
    jobs_.run(
        [path = path_, bytes = encodeEdited(typedText(*text_), latin1_, crLf_)] {
            const int error = replaceWholeFile(path, bytes);
            // An empty string means success; that is what saved() tests.
            return error == 0 ? std::string() : path + ": " + std::strerror(error);
        },
        [alive](const std::string& failure) {
            if (const auto self = alive.lock()) (*self)->saved(failure);
        });
}

void DatEditorWindow::saved(const std::string& failure) {
    // Cleared before setBusy(), or Cancel would stay disabled after a failed save. The window then
    // remains open with the text intact for another try.
    saving_ = false;
    setBusy(false);
    if (failure.empty()) {
        accept();
        return;
    }
    QMessageBox::warning(this, QStringLiteral("Quorlan"),
                         toDisplayText("The DAT file was not saved: " + failure + "."));
}

QtBuiltInEditor::QtBuiltInEditor(BlockingJobs& jobs, QWidget* parent) : jobs_(jobs), parent_(parent) {}

// Returns at once: the window is shown, not executed, so several editors can be open together.
// Each deletes itself on closing.
void QtBuiltInEditor::edit(const std::string& path, const std::string& why) {
    const QString note = toDisplayText(why) + QStringLiteral(" Quorlan's own editor opens instead.");
    auto* window = new DatEditorWindow(path, note, jobs_, parent_);
    lastOpened_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

void QtBuiltInEditor::editRules(const std::string& path, const std::string& why, DatEditorWindow::Report report) {
    const QString note = toDisplayText(why) + QStringLiteral(" Quorlan's own editor opens instead.");
    // Differs from edit() in the report function, which takes the place of describeDatText() in
    // the side panel.
    auto* window = new DatEditorWindow(path, note, jobs_, parent_, std::move(report));
    lastOpened_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

DatEditorWindow* QtBuiltInEditor::lastOpened() const { return lastOpened_.data(); }

}  // namespace quorlan

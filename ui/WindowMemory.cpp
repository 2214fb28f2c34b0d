/*
 * Keeps the window's layout between runs in an INI file under the user's config folder. Reading
 * starts from the defaults of WindowMemory, so a key that is absent still reads as "none saved".
 * Writing fills a separate file, forces it to disk and renames it into place, and returns an empty
 * string or the reason it failed.
 */
#include "ui/WindowMemory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorlan {

namespace {

constexpr auto kGeometry = "Window/Geometry";
constexpr auto kPage = "Window/Page";
constexpr auto kSplitter = "History/Splitter";
constexpr auto kSpan = "History/SpanSeconds";
constexpr auto kColumns = "Grid/ColumnWidths";
constexpr auto kGridWidth = "Grid/Width";
constexpr auto kGrouped = "View/Grouped";

}  // namespace

QString windowMemoryFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorlan/Quorlan.ini");
}

WindowMemory readWindowMemory(const QString& file) {
    WindowMemory m;
    if (!QFileInfo::exists(file)) return m;
    const QSettings s(file, QSettings::IniFormat);
    m.geometry = s.value(kGeometry).toByteArray();
    m.page = s.value(kPage, -1).toInt();
    m.grouped = s.value(kGrouped, -1).toInt();
    m.historySplitter = s.value(kSplitter).toByteArray();
    m.historySpanSeconds = s.value(kSpan, 0).toLongLong();
    // "120,80,60" gives three widths; "120,x,60" gives none, not the first one alone.
    for (const QString& w : s.value(kColumns).toString().split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int width = w.toInt(&ok);
        if (!ok || width < 0) {
            m.columnWidths.clear();  // a damaged list is no list
            break;
        }
        m.columnWidths << width;
    }
    m.gridBoxWidth = s.value(kGridWidth, 0).toInt();
    return m;
}

// Calls for the same file must not overlap, since they would share one ".new" file.
std::string writeWindowMemory(const QString& file, const WindowMemory& m) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) return "The folder " + folder.toStdString() + " cannot be made.";
    // A fresh file renamed over the old one: a damaged old file is replaced instead of
    // refusing the write, and a crash leaves one whole file or the other.
    const QString fresh = file + QStringLiteral(".new");
    // QSettings would load a leftover file from an interrupted write and keep its keys.
    QFile::remove(fresh);
    QSettings s(fresh, QSettings::IniFormat);
    s.setValue(kGeometry, m.geometry);
    s.setValue(kPage, m.page);
    s.setValue(kGrouped, m.grouped);
    s.setValue(kSplitter, m.historySplitter);
    s.setValue(kSpan, static_cast<qlonglong>(m.historySpanSeconds));
    QStringList widths;
    for (int w : m.columnWidths) widths << QString::number(w);
    s.setValue(kColumns, widths.join(','));
    s.setValue(kGridWidth, m.gridBoxWidth);
    // Without this QSettings would write at a later time, and neither the status check nor the
    // rename would see the finished file.
    s.sync();
    if (s.status() != QSettings::NoError) {
        QFile::remove(fresh);
        return "The window's layout could not be saved to " + fresh.toStdString() + ".";
    }
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(file).constData()) != 0) {
        // The reason is copied first because removing the file can change errno.
        const std::string why = std::strerror(errno);
        QFile::remove(fresh);
        return "The window's layout could not be saved to " + file.toStdString() + ": " + why + ".";
    }
    return {};
}

}  // namespace quorlan

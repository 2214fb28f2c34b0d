/*
 * Turns the core's bytes into text for the window and typed text back into UTF-8 bytes, keeping no
 * state between calls.
 */
#include "ui/DisplayText.h"

#include <QStringDecoder>

namespace quorlan {

QString toDisplayText(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString decoded = utf8.decode(view);
    if (!utf8.hasError()) return decoded;
    return QString::fromLatin1(view);
}

QString toDisplayFields(const std::string& bytes) {
    QString shown;
    std::size_t begin = 0;
    for (int field = 1;; ++field) {
        // The location is the last field and may hold tabs of its own, as its cell does.
        const std::size_t tab = field < LogLineFields ? bytes.find('\t', begin) : std::string::npos;
        // In a line with four tabs the first three fields are cut at their tabs; for the fourth no
        // tab is sought, so npos takes the rest. A line with fewer tabs ends early in the same
        // way.
        shown += toDisplayText(bytes.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
        if (tab == std::string::npos) return shown;
        shown += QLatin1Char('\t');
        begin = tab + 1;
    }
}

std::string fromDisplayText(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace quorlan

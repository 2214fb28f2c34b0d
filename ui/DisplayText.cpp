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

std::string fromDisplayText(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace quorlan

/*
 * Converts paths between QString and the platform's 8-bit file-name bytes with QFile::encodeName
 * and decodeName, using explicit byte counts.
 */
#include "shell/KvQtUtils.h"

#include <QFile>

std::string ToLocalPath(const QString& Path) {
    const QByteArray bytes = QFile::encodeName(Path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromLocalPath(const std::string& Path) {
    return QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())));
}

#pragma once
// The text boundary between the core (UTF-8 in std::string) and Qt (QString).

#include "foundation/KvLocalizer.h"

#include <QString>
#include <string>

inline QString ToQString(const std::string& Utf8) {
    return QString::fromUtf8(Utf8.data(), static_cast<qsizetype>(Utf8.size()));
}

inline std::string FromQString(const QString& Text) {
    const QByteArray bytes = Text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A file system path as the core wants it (the platform's 8-bit encoding).
std::string ToLocalPath(const QString& Path);
QString FromLocalPath(const std::string& Path);

// The text of Number in the user-interface language (LocalText) as a QString.
inline QString QLocalText(int Number, const char* Default = "") {
    return ToQString(LocalText(Number, Default));
}

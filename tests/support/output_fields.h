// Reading what the helper scripts of the program tests print.
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace support {

// The value of the line "name=value" in `out`; `missing` when no line has
// that name.
inline QString field(const QByteArray& out, const QString& name, const QString& missing = QString())
{
    const auto m =
        QRegularExpression("^" + name + "=(.*)$", QRegularExpression::MultilineOption).match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1) : missing;
}

} // namespace support

#pragma once

// One tag of a file as the real ExifTool reads it (numbers unconverted), for tests that check
// what a write left in a file.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

inline QString exiftool_value(const QString &path, const QString &tag)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-n"), QLatin1Char('-') + tag, path });
    process.waitForFinished(60000);
    return QJsonDocument::fromJson(process.readAllStandardOutput())
        .array()
        .at(0)
        .toObject()
        .value(tag)
        .toVariant()
        .toString();
}

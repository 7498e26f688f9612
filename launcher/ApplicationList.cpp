/*
 * Turns the list file's bytes into entries: load() reads the whole file for parse(), which cuts up
 * each line and passes its command through resolveCommand().
 */
#include "ApplicationList.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include "LoggedOpen.h"
#include "TextLines.h"

QVector<ApplicationList::Entry> ApplicationList::parse(const QByteArray& content, const QString& appDir)
{
    QVector<Entry> entries;
    for (const QString& line : TextLines::split(content)) {
        const QStringList parts = line.split(QLatin1Char('='), Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (parts.size() < 2)
            continue;
        // With appDir "/opt/app", "Read = bin/fb = x" gives name "Read" and command
        // "/opt/app/bin/fb".
        entries.append({ parts.at(0).trimmed(), resolveCommand(parts.at(1).trimmed(), appDir) });
    }
    return entries;
}

QVector<ApplicationList::Entry> ApplicationList::load(const QString& path, const QString& appDir)
{
    QFile file(path);
    if (!LoggedOpen::forReading(file))
        return QVector<Entry>();
    return parse(file.readAll(), appDir);
}

QString ApplicationList::resolveCommand(const QString& command, const QString& appDir)
{
    if (command.startsWith(QLatin1Char('/')))
        return command;
    // Plain joining: "..", arguments and blanks inside command stay as written, and an empty
    // command gives appDir plus the separator.
    return appDir + QDir::separator() + command;
}

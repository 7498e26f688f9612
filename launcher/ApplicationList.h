#ifndef APPLICATIONLIST_H
#define APPLICATIONLIST_H

#include <QByteArray>
#include <QString>
#include <QVector>

// Reads the application list file: one "name=command" entry per line. Lines
// without "=" are skipped (empty lines, section headers); there is no comment
// syntax. Name and command are trimmed, anything after a second "=" is
// dropped, and a command that is not absolute is taken relative to the
// application directory.
class ApplicationList
{
public:
    struct Entry {
        QString name;
        QString command;
    };

    // Entries in file order; duplicates are kept, each as its own entry.
    static QVector<Entry> parse(const QByteArray& content, const QString& appDir);
    // A missing or unreadable file reads as an empty one, and so does one
    // that is not a regular file (a pipe would block, a device never end).
    static QVector<Entry> load(const QString& path, const QString& appDir);

    static QString resolveCommand(const QString& command, const QString& appDir);
};

#endif // APPLICATIONLIST_H

#ifndef SCRIPTTEXT_H
#define SCRIPTTEXT_H

#include <QByteArray>
#include <QFile>
#include <QString>

// What the process tests put into the shell scripts they write, and read
// back from the files those scripts leave.
namespace ScriptText {

// A path as one word of a shell script (the test folders hold no quote).
inline QByteArray quoted(const QString& path)
{
    return "'" + QFile::encodeName(path) + "'";
}

// A file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace ScriptText

#endif // SCRIPTTEXT_H

/*
 * Turns the panel journal's text into PanelRequest entries and searches lists of them. read()
 * makes one entry of each line that is not blank, with parse() choosing the kind from the second
 * word and fields() supplying the named values. The two searches work on a list already read, so
 * lines written later are seen only after another read().
 */
#include "PanelJournal.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace {

// "key=value" words after the kind.
QHash<QString, QString> fields(const QStringList& words)
{
    QHash<QString, QString> values;
    for (const QString& word : words) {
        const int eq = word.indexOf('=');
        // Words without "=", such as the time, the kind and the region, are left out here. A key
        // given twice keeps its last value.
        if (eq > 0)
            values.insert(word.left(eq), word.mid(eq + 1));
    }
    return values;
}

PanelRequest parse(const QString& line)
{
    PanelRequest request;
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    // Such a line still becomes an entry, of kind Other with time 0 and empty text.
    if (words.size() < 2)
        return request;
    request.timeUs = words.at(0).toLongLong();
    request.text = line.mid(line.indexOf(' ') + 1);
    const QString kind = words.at(1);
    const QHash<QString, QString> values = fields(words);
    if (kind == "update" && words.size() > 2) {
        request.kind = PanelRequest::Update;
        const QStringList r = words.at(2).split(',');
        // "0,40,600,80" gives x 0, y 40, width 600 and height 80; any other number of parts leaves
        // the region null.
        if (r.size() == 4)
            request.region = QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
        // A missing word gives -1, since 0 is a real mode (partial).
        request.waveform = values.value("waveform", "-1").toInt();
        request.mode = values.value("mode", "-1").toInt();
        request.marker = values.value("marker").toUInt();
        request.flags = values.value("flags").toUInt(nullptr, 16);
        request.size = values.value("size").toInt();
        // A missing word converts to 0; only the word "never" gives -1.
        const QString done = values.value("done");
        request.doneUs = done == "never" ? -1 : done.toLongLong();
    } else if (kind == "wait") {
        request.kind = PanelRequest::Wait;
        request.marker = values.value("marker").toUInt();
        request.result = values.value("result").toInt();
    } else if (kind == "set") {
        request.kind = PanelRequest::Set;
    } else if (kind == "refused") {
        request.kind = PanelRequest::Refused;
    } else if (kind == "put") {
        request.kind = PanelRequest::Put;
    }
    return request;
}

} // namespace

QList<PanelRequest> PanelJournal::read(const QString& path)
{
    QList<PanelRequest> requests;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return requests;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            requests << parse(QString::fromLatin1(line));
    }
    return requests;
}

QList<PanelRequest> PanelJournal::updates(const QString& path)
{
    QList<PanelRequest> found;
    const QList<PanelRequest> all = read(path);
    for (const PanelRequest& r : all) {
        if (r.kind == PanelRequest::Update)
            found << r;
    }
    return found;
}

int PanelJournal::indexOf(const QList<PanelRequest>& journal, const QString& text, int from)
{
    for (int i = from; i < journal.size(); ++i) {
        if (journal.at(i).text == text)
            return i;
    }
    return -1;
}

int PanelJournal::completedWait(const QList<PanelRequest>& journal, quint32 marker, int from)
{
    for (int i = from; i < journal.size(); ++i) {
        const PanelRequest& r = journal.at(i);
        // A wait that timed out (0) or failed (negative) is passed over, so a later successful
        // wait for the same marker is still found.
        if (r.kind == PanelRequest::Wait && r.marker == marker && r.result > 0)
            return i;
    }
    return -1;
}

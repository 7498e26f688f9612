// Arbitrary bytes as "applications.ini", through the parser the launcher
// window loads its list with. Whatever the bytes, every entry must be
// usable as it is: a trimmed name and an absolute command, and never more
// entries than the text has lines.
#include "ApplicationList.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QString appDir = QStringLiteral("/opt/app");
    const QVector<ApplicationList::Entry> entries = ApplicationList::parse(content, appDir);

    // Lines end at a line feed (a carriage return before it goes too; one
    // on its own stays in the line, where trimming takes it off the ends).
    const int lines = content.count('\n') + 1;
    if (entries.size() > lines)
        abort();
    for (const ApplicationList::Entry& e : entries) {
        if (e.name != e.name.trimmed() || e.command != e.command.trimmed())
            abort();
        if (!e.command.startsWith(QLatin1Char('/')))
            abort();
        // Split at the first and second "=", cut at line ends.
        for (const QString& text : { e.name, e.command }) {
            if (text.contains(QLatin1Char('=')) || text.contains(QLatin1Char('\n')))
                abort();
        }
    }
    return 0;
}

#include "ProjectLogHandler.h"

#include "Log.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>

namespace {

// The categories of the project's own libraries.
const char* const kProjectCategories[] = { "displaywarden", "eink" };

QtMessageHandler previousHandler = nullptr;

bool isProjectCategory(const char* category)
{
    if (!category)
        return false;
    for (const char* own : kProjectCategories) {
        if (std::strcmp(category, own) == 0)
            return true;
    }
    return false;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!isProjectCategory(context.category) && previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    // The line as it stands on standard error ("displaywarden: ...").
    const QString line = qFormatLogMessage(type, context, message);
    if (line.isNull())
        return;
    const QByteArray text = line.toLocal8Bit();
    if (isProjectCategory(context.category)) {
        // The device log writes it to standard error as well.
        g_pLog->write(2, Log::Info, "%s", text.constData());
        return;
    }
    // What Qt's default handler does with it here (Debian's Qt logs to no
    // system journal): the one line on standard error.
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace

void ProjectLogHandler::install()
{
    previousHandler = qInstallMessageHandler(handleMessage);
}

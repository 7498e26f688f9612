#ifndef DISPLAYWARDEN_WARDENLOG_H
#define DISPLAYWARDEN_WARDENLOG_H

#include <QLoggingCategory>

// The service's log lines go through Qt's message log under this category:
// the library sits below the device log (it is loaded into any Qt program
// that uses the reader's framebuffer platform), so it cannot use it.
Q_DECLARE_LOGGING_CATEGORY(lcDisplayWarden)

#endif // DISPLAYWARDEN_WARDENLOG_H

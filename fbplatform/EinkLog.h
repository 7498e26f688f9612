#ifndef EINK_EINKLOG_H
#define EINK_EINKLOG_H

#include <QLoggingCategory>

// The platform's lines go through Qt's message log under this category
// ("eink: ..."): the program that loads the platform puts them into its own
// log where it has one.
Q_DECLARE_LOGGING_CATEGORY(lcEink)

#endif // EINK_EINKLOG_H

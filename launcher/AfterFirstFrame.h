#ifndef AFTERFIRSTFRAME_H
#define AFTERFIRSTFRAME_H

#include <functional>

class QObject;

// Work the list page does not need before it is shown: it runs once the
// event loop has handled the first exposure of the windows shown before it
// started (the page is painted), in a later pass of the loop. Whatever
// depends on it must also hold without it (a writer waits in its open(), a
// list is made on first use).
class AfterFirstFrame
{
public:
    // Runs work in context's thread, unless context is destroyed before.
    // Work handed over earlier runs earlier.
    static void run(QObject* context, std::function<void()> work);
};

#endif // AFTERFIRSTFRAME_H

#ifndef HEARTH_LOGBATCH_H
#define HEARTH_LOGBATCH_H

class Log;

// While one is alive, the log keeps its lines (of every thread, in their
// order) and writes them together when it ends, or whenever they fill the
// log's room for them: one write to standard error and one to the file for
// a burst of lines instead of one each, each of them a system call and, in
// the file, a change of its time stamps. For bursts only, such as the
// application list at start-up: a line waits in memory until the batch
// ends.
class LogBatch
{
public:
    explicit LogBatch(Log* log);
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    Log* log_;
};

#endif // HEARTH_LOGBATCH_H

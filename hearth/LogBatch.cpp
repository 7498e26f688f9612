/*
 * Ties one beginBatch() to one endBatch() through scope, so batches nest.
 */
#include "LogBatch.h"

#include "Log.h"

LogBatch::LogBatch(Log* log)
    : log_(log)
{
    log_->beginBatch();
}

LogBatch::~LogBatch()
{
    log_->endBatch();
}

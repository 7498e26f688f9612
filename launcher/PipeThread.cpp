#include "PipeThread.h"

PipeThread::PipeThread(QObject* parent)
    : QThread(parent)
{
}

PipeThread::~PipeThread()
{
}

void PipeThread::stop()
{
    wait();
}

void PipeThread::run()
{
}

/*
 * Stands in where there is no panel to update: requests are unsupported, and waits end at once as
 * nothing is outstanding.
 */
#include "NoPanelBackend.h"

NoPanelBackend::NoPanelBackend(const QString& reason)
    : reason_(reason)
{
}

QString NoPanelBackend::describe() const
{
    return QStringLiteral("none (%1)").arg(reason_);
}

PanelBackend::SendResult NoPanelBackend::send(const UpdateRequest&)
{
    return SendResult::Unsupported;
}

PanelBackend::WaitResult NoPanelBackend::waitForCompletion(quint32)
{
    return WaitResult::Done;
}

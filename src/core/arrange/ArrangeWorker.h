#pragma once

// What the arrange page and the command line see of an arrange run and of its undo: a worker
// whose log lines and progress come on its own two signals, queued to whoever follows it.

#include "core/base/WorkerThread.h"

#include <QMetaMethod>

class ArrangeWorker : public WorkerThread {
    Q_OBJECT

public:
    using WorkerThread::WorkerThread;

    // Emits one log line "[HH:mm:ss] [LEVEL] message" with its level.
    void log(const QString &level, const QString &message) { report(level, message); }

Q_SIGNALS:
    void progress_signal(int percent);
    void log_signal(const QString &level, const QString &line);

protected:
    void deliver_line(const QString &level, const QString &message) override
    {
        // The command line follows reported() instead: no line is formatted for nobody.
        if (isSignalConnected(QMetaMethod::fromSignal(&ArrangeWorker::log_signal)))
            Q_EMIT log_signal(level, log_line(level, message));
    }
    void deliver_progress(int percent) override { Q_EMIT progress_signal(percent); }
};

#pragma once

// Base of every long-running worker: a QThread with an atomic stop flag that the worker
// tests between files. The GUI thread calls stop(); nothing ever terminates a worker.

#include <QThread>

#include <atomic>

class WorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit WorkerThread(QObject *parent = nullptr)
        : QThread(parent)
    {
    }

    // Asks the worker to end at its next stop point; returns at once.
    virtual void stop() { _stop_flag.store(true); }
    bool is_stopping() const { return _stop_flag.load(); }

protected:
    std::atomic_bool _stop_flag{false};
};

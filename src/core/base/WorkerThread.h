#pragma once

// Base of every long-running worker: a QThread with an atomic stop flag that the worker
// tests between files. The GUI thread calls stop(); nothing ever terminates a worker.

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <atomic>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

class WorkerThread : public QThread {
    Q_OBJECT

public:
    explicit WorkerThread(QObject *parent = nullptr)
        : QThread(parent)
    {
    }

    // Asks the worker to end at its next stop point; returns at once.
    virtual void stop() { _stop_flag.store(true); }
    // What a run does, as the question on closing the window names it: "正在{activity}".
    virtual QString activity() const { return QStringLiteral("处理文件"); }
    bool is_stopping() const { return _stop_flag.load(); }

    // QThread::wait, telling ThreadSanitizer (Qt itself is not built for it) that all the
    // worker did happened before its owner goes on: reading its results, destroying it.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever))
    {
        const bool ended = QThread::wait(deadline);
#if defined(__SANITIZE_THREAD__)
        if (ended)
            __tsan_acquire(this);
#endif
        return ended;
    }
    bool wait(unsigned long milliseconds)
    {
        return wait(QDeadlineTimer(milliseconds));
    }

protected:
    // The last thing a worker's run() does, the other half of wait().
    void _mark_run_ended()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }

    std::atomic_bool _stop_flag { false };
};

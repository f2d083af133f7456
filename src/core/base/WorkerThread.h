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

// Qt is not built for ThreadSanitizer, so what its own locks order (a QThreadPool handing a
// task to one of its threads, a thread's end before wait() returns) is invisible to it. The
// side that hands over calls thread_hand_over(x) before, the side that takes over calls
// thread_take_over(x) first, with the same address: nothing in other builds.
inline void thread_hand_over([[maybe_unused]] void *address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(address);
#endif
}

inline void thread_take_over([[maybe_unused]] void *address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(address);
#endif
}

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
        if (ended)
            thread_take_over(this);
        return ended;
    }
    bool wait(unsigned long milliseconds) { return wait(QDeadlineTimer(milliseconds)); }

protected:
    // The last thing a worker's run() does, the other half of wait().
    void _mark_run_ended() { thread_hand_over(this); }

    std::atomic_bool _stop_flag { false };
};

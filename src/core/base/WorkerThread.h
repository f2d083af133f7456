#pragma once

// Base of every long-running worker: a QThread with an atomic stop flag that the worker
// tests between files, the one place that catches what a run throws, formats its log lines
// and keeps what it came to. The GUI thread calls stop(); nothing ever terminates a worker.

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// What a run came to, read once its worker has finished: the command line's exit code, the
// pages' closing lines and the journal's end record all read this.
struct RunSummary {
    int done = 0; // files the run did what it was asked with
    int skipped = 0; // files left as they were on purpose (an identical copy, nothing to change)
    int failed = 0; // files that went wrong, and folder or phase failures
    bool stopped = false; // a stop request cut the run short
    QString refusal; // why it could not start at all; empty when it ran

    bool refused() const { return !refusal.isEmpty(); }
    bool clean() const { return !refused() && !stopped && failed == 0; }
};

class WorkerThread : public QThread {
    Q_OBJECT

public:
    explicit WorkerThread(QObject *parent = nullptr)
        : QThread(parent)
    {
    }

    // Asks the worker to end at its next stop point; returns at once. Overrides call this
    // first, then wake what else their run may be waiting on.
    virtual void stop();
    // What a run does, as the question on closing the window names it: "正在{activity}".
    virtual QString activity() const { return QStringLiteral("处理文件"); }
    bool is_stopping() const { return _stop_flag.load(); }

    // Read once the worker has finished.
    const RunSummary &summary() const { return _summary; }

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

    // One log line as every window and the command line show it: "[HH:mm:ss] [LEVEL] message".
    static QString log_line(const QString &level, const QString &message);

Q_SIGNALS:
    // Every line and progress step of any worker, for whoever follows a run without knowing
    // its kind (the command line). Pages connect the subclasses' own signals instead.
    void reported(const QString &level, const QString &message);
    void progressed(int percent);

protected:
    // The run: execute() inside one catch-all that logs what escaped and counts it as a
    // failure, then finish(), which always runs.
    void run() final;
    virtual void execute() = 0;
    // Gives back what the run held (its journal, its locks, its ExifTool session), also when
    // execute() threw. The summary's `stopped` is already set.
    virtual void finish() { }
    // The line logged when execute() throws; `what` is the exception's text.
    virtual QString crash_text(const QString &what) const;

    // Logs one line: reported(), then deliver_line() for the subclass's own signal.
    void report(const QString &level, const QString &message);
    virtual void deliver_line(const QString &level, const QString &message)
    {
        Q_UNUSED(level);
        Q_UNUSED(message);
    }
    // Tells progress: progressed(), then deliver_progress() for the subclass's own signal.
    void report_progress(int percent);
    virtual void deliver_progress(int percent) { Q_UNUSED(percent); }

    // Runs work(index, context) for every index below `count` on up to `threads` threads of
    // its own, each with a context made by make_context() on that thread (an engine, a reusable
    // buffer), and hands each result to take(index, result) on this thread in index order as
    // soon as it and all before it are done. Only a few results wait ahead of the one awaited,
    // so memory does not grow with `count`. A stop request starts nothing more, calls take() no
    // more and returns false once the threads have ended; work under way finishes first. What
    // work() throws ends the map and is thrown again here.
    template<typename Result, typename MakeContext, typename Work, typename Take>
    bool map_in_order(int count, int threads, MakeContext make_context, Work work, Take take);

    std::atomic_bool _stop_flag { false };
    RunSummary _summary;

private:
    std::atomic_int _last_percent { -1 };
    std::mutex _wait_mutex; // with _wake: what map_in_order waits on, woken by stop()
    std::condition_variable _wake;
};

template<typename Result, typename MakeContext, typename Work, typename Take>
bool WorkerThread::map_in_order(int count, int threads, MakeContext make_context, Work work, Take take)
{
    if (count <= 0)
        return !is_stopping();
    threads = std::max(1, std::min(threads, count));
    const int window = threads * 4;
    std::vector<std::optional<Result>> ring(static_cast<size_t>(window));
    int next = 0; // the next index to start
    int taken = 0; // the next index to hand over
    std::exception_ptr failure;
    const auto ended = [&] { return is_stopping() || failure != nullptr; };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            try {
                auto context = make_context();
                for (;;) {
                    int index = 0;
                    {
                        std::unique_lock lock(_wait_mutex);
                        _wake.wait(lock, [&] { return ended() || next >= count || next < taken + window; });
                        if (ended() || next >= count)
                            return;
                        index = next++;
                    }
                    Result result = work(index, context);
                    {
                        const std::lock_guard lock(_wait_mutex);
                        ring[static_cast<size_t>(index % window)] = std::move(result);
                    }
                    _wake.notify_all();
                }
            } catch (...) {
                {
                    const std::lock_guard lock(_wait_mutex);
                    if (!failure)
                        failure = std::current_exception();
                }
                _wake.notify_all();
            }
        });
    }

    bool completed = true;
    while (taken < count) {
        std::optional<Result> result;
        {
            std::unique_lock lock(_wait_mutex);
            std::optional<Result> &slot = ring[static_cast<size_t>(taken % window)];
            _wake.wait(lock, [&] { return ended() || slot.has_value(); });
            if (ended()) {
                completed = false;
                break;
            }
            result.emplace(std::move(*slot));
            slot.reset();
            ++taken;
        }
        _wake.notify_all(); // a thread may start the next index now
        try {
            take(taken - 1, std::move(*result));
        } catch (...) {
            const std::lock_guard lock(_wait_mutex);
            failure = std::current_exception();
            completed = false;
            break;
        }
    }
    if (!completed) {
        const std::lock_guard lock(_wait_mutex);
        next = count; // nothing more starts
    }
    _wake.notify_all();
    for (std::thread &thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return completed && !is_stopping();
}

// How long a page, or the window as it closes, waits for a worker to finish the file in hand.
inline constexpr std::chrono::milliseconds kStopDeadline = std::chrono::seconds(30);

// Asks `worker` to stop and waits for it up to `deadline`; a worker still running then is let
// go rather than destroyed under its own feet: its signals no longer reach `owner`, it leaves
// `owner`'s children and deletes itself once it ends. True when it has ended.
bool stop_and_release(
    WorkerThread *worker, QObject *owner, std::chrono::milliseconds deadline = kStopDeadline);

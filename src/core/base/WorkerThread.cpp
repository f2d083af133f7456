#include "core/base/WorkerThread.h"

#include "core/base/SystemText.h"

#include <QDateTime>
#include <QTime>

void WorkerThread::stop()
{
    {
        // Under the lock map_in_order waits with, so no waiter misses the request.
        const std::lock_guard lock(_wait_mutex);
        _stop_flag.store(true);
    }
    _wake.notify_all();
}

void WorkerThread::run()
{
    try {
        execute();
    } catch (const std::exception &e) {
        report(QStringLiteral("ERROR"), crash_text(QString::fromLocal8Bit(e.what())));
        ++_summary.failed; // the run ended early: it must not read as a clean one
    } catch (...) {
        report(QStringLiteral("ERROR"), crash_text(QStringLiteral("未知错误")));
        ++_summary.failed;
    }
    _summary.stopped = _summary.stopped || (is_stopping() && !_summary.refused());
    try {
        finish();
    } catch (const std::exception &e) {
        report(QStringLiteral("ERROR"), crash_text(QString::fromLocal8Bit(e.what())));
        ++_summary.failed;
    } catch (...) {
        report(QStringLiteral("ERROR"), crash_text(QStringLiteral("未知错误")));
        ++_summary.failed;
    }
    thread_hand_over(this);
}

QString WorkerThread::crash_text(const QString &what) const
{
    return QStringLiteral("%1时遇到了严重问题: %2").arg(activity(), what);
}

QString WorkerThread::log_line(const QString &level, const QString &message)
{
    // A run logs thousands of lines a second: the clock text is made once per second on
    // each thread that logs.
    thread_local qint64 shown_second = -1;
    thread_local QString shown_time;
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != shown_second) {
        shown_second = second;
        shown_time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    }
    // A failure's line carries the system's own text; the common ones are put into Chinese.
    const bool failure = level == QLatin1String("ERROR") || level == QLatin1String("WARNING");
    return QStringLiteral("[%1] [%2] %3")
        .arg(shown_time, level, failure ? SystemText::in_chinese(message) : message);
}

void WorkerThread::report(const QString &level, const QString &message)
{
    Q_EMIT reported(level, message);
    deliver_line(level, message);
}

void WorkerThread::report_progress(int percent)
{
    // Runs tell their progress once per file; only a change is worth a signal to another thread.
    if (_last_percent.exchange(percent) == percent)
        return;
    Q_EMIT progressed(percent);
    deliver_progress(percent);
}

bool stop_and_release(WorkerThread *worker, QObject *owner, std::chrono::milliseconds deadline)
{
    if (!worker || !worker->isRunning())
        return true;
    worker->stop();
    if (worker->wait(QDeadlineTimer(deadline)))
        return true;
    // Still busy (a file system that does not answer): the process may end before it does,
    // but the worker is never destroyed while it runs.
    worker->disconnect(owner);
    if (worker->parent() == owner)
        worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) // it ended between the wait and the connection
        worker->deleteLater();
    return false;
}

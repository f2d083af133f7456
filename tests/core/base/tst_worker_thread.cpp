// The worker base: what a run throws is caught, logged and counted; finish() always runs; the
// ordered map hands results over in index order, stops cleanly and carries a failure back.

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/WorkerThread.h"

namespace {

// A worker whose run is whatever the test hands it, with the base's hooks open to the test.
class ScriptedWorker : public WorkerThread {
public:
    // Run by execute() on the worker's thread. A worker whose body is left empty runs and ends
    // without doing anything.
    std::function<void(ScriptedWorker &)> body;
    // Atomic because finish() increments it on the worker's thread while the test reads it after
    // wait(). Tests check that it is exactly 1, so finish() ran once even when the body threw.
    std::atomic_int finished { 0 };
    std::vector<std::pair<QString, QString>> lines; // written on the worker's thread only

    using WorkerThread::map_in_order;
    using WorkerThread::report;
    // Gives the body write access to the protected _summary, so it can count work or set a refusal
    // as a real worker would. Tests then read the result through summary().
    RunSummary &summary_to_fill() { return _summary; }

protected:
    void execute() override
    {
        if (body)
            body(*this);
    }
    void finish() override { ++finished; }
    // Captures each line instead of passing it on, so a test can compare the level and text that
    // the base produced. The test body also checks the reported signal separately.
    void deliver_line(const QString &level, const QString &message) override
    {
        lines.emplace_back(level, message);
    }
};

// A failing QVERIFY only returns from this helper, and the caller then goes on. The 60-second
// deadline keeps a hung worker from blocking the whole suite.
void run_to_end(ScriptedWorker &worker)
{
    worker.start();
    QVERIFY(worker.wait(QDeadlineTimer(60'000)));
}

} // namespace

class TestWorkerThread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatTheRunThrowsIsCaughtAndCounted_data();
    void whatTheRunThrowsIsCaughtAndCounted();
    void stopBeforeTheEndReadsAsStopped();
    void logLineHasTheOneFormat();
    void mapHandsResultsOverInIndexOrder_data();
    void mapHandsResultsOverInIndexOrder();
    void mapStopsStartingAndTaking();
    void mapCarriesAFailureBack_data();
    void mapCarriesAFailureBack();
    void mapMakesOneContextPerThread();
    void stopAndReleaseLetsABusyWorkerGo();
};

// kind 0 throws a std::exception subclass, kind 1 throws an int, and kind 2 throws nothing. The
// expected line is a fixed prefix followed by what() or the generic unknown-error text. An empty
// line means no failure is expected.
void TestWorkerThread::whatTheRunThrowsIsCaughtAndCounted_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("standard exception") << 0 << QStringLiteral("处理文件时遇到了严重问题: 磁盘坏了");
    QTest::newRow("anything else") << 1 << QStringLiteral("处理文件时遇到了严重问题: 未知错误");
    QTest::newRow("nothing thrown") << 2 << QString();
}

void TestWorkerThread::whatTheRunThrowsIsCaughtAndCounted()
{
    QFETCH(int, kind);
    QFETCH(QString, line);
    ScriptedWorker worker;
    worker.body = [kind](ScriptedWorker &self) {
        // done is counted before the throw, so the summary must keep the work already counted when
        // the run fails.
        ++self.summary_to_fill().done;
        if (kind == 0)
            throw std::runtime_error("磁盘坏了");
        if (kind == 1)
            throw 42;
    };
    QSignalSpy reported(&worker, &WorkerThread::reported);
    run_to_end(worker);
    QCOMPARE(worker.finished.load(), 1);
    QCOMPARE(worker.summary().done, 1);
    QCOMPARE(worker.summary().failed, line.isEmpty() ? 0 : 1);
    // clean() is expected to be false exactly when a failure was recorded.
    QCOMPARE(worker.summary().clean(), line.isEmpty());
    if (line.isEmpty()) {
        QVERIFY(worker.lines.empty());
        return;
    }
    QCOMPARE(worker.lines.size(), size_t(1));
    QCOMPARE(worker.lines.front().first, QStringLiteral("ERROR"));
    QCOMPARE(worker.lines.front().second, line);
    // The signal every follower reads carries the same line.
    QTRY_COMPARE(reported.size(), 1);
    // The message is the signal's second argument; the first is not checked here.
    QCOMPARE(reported.at(0).at(1).toString(), line);
}

// A run that sets a refusal and then stops must read as refused but not as stopped. A plain stop
// must read as stopped, which also makes the run not clean.
void TestWorkerThread::stopBeforeTheEndReadsAsStopped()
{
    ScriptedWorker refused;
    refused.body = [](ScriptedWorker &self) {
        self.summary_to_fill().refusal = QStringLiteral("另一个任务正在处理");
        self.stop();
    };
    run_to_end(refused);
    QVERIFY(refused.summary().refused());
    QVERIFY2(!refused.summary().stopped, "a run that never started was not stopped");

    ScriptedWorker stopped;
    stopped.body = [](ScriptedWorker &self) { self.stop(); };
    run_to_end(stopped);
    QVERIFY(stopped.summary().stopped);
    QVERIFY(!stopped.summary().clean());
}

void TestWorkerThread::logLineHasTheOneFormat()
{
    const QString line = WorkerThread::log_line(QStringLiteral("WARNING"), QStringLiteral("a [b] c"));
    // The pattern pins the one format, [HH:MM:SS] [LEVEL] message. The brackets inside the message
    // stay as they are, and ^ and $ forbid anything before or after.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[WARNING\\] a \\[b\\] c$"))
                 .match(line)
                 .hasMatch(),
        qPrintable(line));
}

// The rows cover fewer items than threads, a single thread where no reordering can happen, and
// 20000 items on 4 threads for the bounded window.
void TestWorkerThread::mapHandsResultsOverInIndexOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threads");
    QTest::newRow("fewer items than threads") << 2 << 4;
    QTest::newRow("one thread") << 50 << 1;
    QTest::newRow("many items, bounded window") << 20000 << 4;
}

void TestWorkerThread::mapHandsResultsOverInIndexOrder()
{
    QFETCH(int, count);
    QFETCH(int, threads);
    ScriptedWorker worker;
    std::vector<int> taken;
    bool values_match = true;
    bool completed = false;
    worker.body = [&](ScriptedWorker &self) {
        // The first item finishes last: it waits until the second one is done.
        QSemaphore second_done;
        completed = self.map_in_order<int>(
            count, threads, [] { return 0; },
            [&](int index, int &) {
                if (index == 1)
                    second_done.release();
                // Waiting needs a second item that can run on another thread. With one item, or
                // with one thread, index 1 would never start while index 0 blocked, and the map
                // would hang.
                if (index == 0 && count > 1 && threads > 1)
                    second_done.acquire();
                // index * 3 lets the taker check that each value arrives with its own index.
                return index * 3;
            },
            [&](int index, int value) {
                values_match = values_match && value == index * 3;
                // taken records the order in which the taker sees items. It must read 0, 1, 2, …
                // even though index 0 finished after index 1.
                taken.push_back(index);
            });
    };
    run_to_end(worker);
    QVERIFY(completed);
    QVERIFY(values_match);
    QCOMPARE(int(taken.size()), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(taken[size_t(i)], i);
}

// The taker stops the run at index 9. The map must then return false, hand nothing more to the
// taker, and start few further items out of 1000.
void TestWorkerThread::mapStopsStartingAndTaking()
{
    ScriptedWorker worker;
    std::atomic_int started { 0 };
    int taken_after_stop = 0;
    bool completed = true;
    worker.body = [&](ScriptedWorker &self) {
        completed = self.map_in_order<int>(
            1000, 2, [] { return 0; },
            [&](int index, int &) {
                ++started;
                return index;
            },
            [&](int index, int) {
                // After stop() is called, is_stopping() is true, so any take counted here happened
                // after the stop.
                if (self.is_stopping())
                    ++taken_after_stop;
                if (index == 9)
                    self.stop();
            });
    };
    run_to_end(worker);
    QVERIFY(!completed);
    QCOMPARE(taken_after_stop, 0);
    // Only the window ahead of the stop had started: nothing more began after it.
    QVERIFY2(started.load() < 10 + 2 * 4 + 2, qPrintable(QString::number(started.load())));
    QVERIFY(worker.summary().stopped);
}

// A throw on a work thread and a throw in the taker must both end up in the run's failure count
// and log.
void TestWorkerThread::mapCarriesAFailureBack_data()
{
    QTest::addColumn<bool>("in_work");
    QTest::newRow("thrown by the work") << true;
    QTest::newRow("thrown by the taker") << false;
}

void TestWorkerThread::mapCarriesAFailureBack()
{
    QFETCH(bool, in_work);
    ScriptedWorker worker;
    worker.body = [in_work](ScriptedWorker &self) {
        self.map_in_order<int>(
            500, 3, [] { return 0; },
            [in_work](int index, int &) {
                // Index 17 sits mid-run with three threads, so other items are in flight when the
                // work throws.
                if (in_work && index == 17)
                    throw std::runtime_error("坏文件");
                return index;
            },
            [in_work](int index, int) {
                if (!in_work && index == 17)
                    throw std::runtime_error("坏文件");
            });
    };
    run_to_end(worker);
    // A single throw counts as exactly one failure, whatever else was running. lines.back()
    // requires the failure message to be the last line written.
    QCOMPARE(worker.summary().failed, 1);
    QCOMPARE(worker.lines.back().second, QStringLiteral("处理文件时遇到了严重问题: 坏文件"));
}

// With 3 threads and 200 items, the context factory must run once per thread. Each work call must
// receive the context made on its own thread.
void TestWorkerThread::mapMakesOneContextPerThread()
{
    ScriptedWorker worker;
    std::mutex mutex;
    std::set<std::thread::id> context_threads;
    std::atomic_int contexts { 0 };
    bool same_thread = true;
    worker.body = [&](ScriptedWorker &self) {
        self.map_in_order<int>(
            200, 3,
            [&] {
                ++contexts;
                // Three threads insert at the same time, so the set needs the lock. The counter
                // above is atomic and needs none.
                const std::lock_guard lock(mutex);
                context_threads.insert(std::this_thread::get_id());
                return std::this_thread::get_id();
            },
            [&](int index, std::thread::id &made_on) {
                if (made_on != std::this_thread::get_id())
                    same_thread = false;
                return index;
            },
            [](int, int) {});
    };
    run_to_end(worker);
    // Three contexts and three distinct thread ids mean one per thread: none was shared and none
    // was made twice.
    QCOMPARE(contexts.load(), 3);
    QCOMPARE(int(context_threads.size()), 3);
    QVERIFY(same_thread);
}

// stop_and_release with a worker that ignores the stop must give up after the timeout and return
// false. It must also detach the worker from its owner, leaving the worker to delete itself when
// it ends.
void TestWorkerThread::stopAndReleaseLetsABusyWorkerGo()
{
    QObject owner;
    auto *worker = new ScriptedWorker;
    worker->setParent(&owner);
    QSemaphore release;
    // The body blocks on the semaphore and never looks at is_stopping().
    worker->body = [&release](ScriptedWorker &) { release.acquire(); }; // ignores the stop
    QSignalSpy destroyed(worker, &QObject::destroyed);
    worker->start();
    // The 50 ms timeout runs out while the body is still blocked.
    QVERIFY(!stop_and_release(worker, &owner, std::chrono::milliseconds(50)));
    QVERIFY(worker->is_stopping());
    // With the parent cleared, destroying owner at the end of the test will not delete a thread
    // that is still running.
    QCOMPARE(worker->parent(), nullptr);
    // Releasing the semaphore lets the body return, so the worker can end and delete itself.
    release.release();
    // Let go, it deletes itself once it ends.
    QVERIFY(destroyed.wait(60'000));

    auto *quick = new ScriptedWorker;
    quick->setParent(&owner);
    // This body polls is_stopping(), so it ends soon after the stop arrives.
    quick->body = [](ScriptedWorker &self) {
        while (!self.is_stopping())
            QThread::yieldCurrentThread();
    };
    quick->start();
    QVERIFY(stop_and_release(quick, &owner, std::chrono::seconds(60)));
    // A worker that ends in time keeps its parent, and owner's destruction then deletes it.
    QCOMPARE(quick->parent(), &owner);
}

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_worker_thread.moc"

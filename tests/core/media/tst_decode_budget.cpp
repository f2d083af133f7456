// The decoding budget: shares up to the whole, served in the order asked, one larger than the
// whole waiting for all of it, and a raised stop flag ending a wait.

#include <QtTest>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "core/media/DecodeBudget.h"

namespace {

// A request on a thread of its own, holding its share until told to let go.
class Request {
public:
    // The thread starts in the initializer list, so m_thread is declared last and every atomic and
    // the future already exist when the lambda runs. It acquires, stores granted and bytes, then
    // sets m_answered, so a test that sees answered also sees the other two. It then blocks until
    // let_go, and the share is given back when the lambda returns.
    Request(DecodeBudget &budget, qint64 bytes, std::atomic_bool *stop = nullptr)
        : m_thread([this, &budget, bytes, stop] {
            DecodeBudget::Share share = budget.acquire(bytes, stop);
            m_granted = share.granted();
            m_held = share.bytes();
            m_answered = true;
            m_let_go_signal.wait();
        })
    {
    }
    // let_go comes before join because a thread parked on the signal would otherwise never end,
    // and join would block forever.
    ~Request()
    {
        let_go();
        m_thread.join();
    }
    bool answered() const { return m_answered.load(); }
    bool granted() const { return m_granted.load(); }
    qint64 held() const { return m_held.load(); }
    // exchange lets let_go run only once, since the destructor calls it again after any explicit
    // call and a second set_value would throw.
    void let_go()
    {
        if (!m_let_go.exchange(true))
            m_let_go_promise.set_value();
    }

private:
    std::atomic_bool m_answered { false };
    std::atomic_bool m_granted { false };
    std::atomic<qint64> m_held { 0 };
    std::atomic_bool m_let_go { false };
    std::promise<void> m_let_go_promise;
    // Built from the promise declared just above, which must already exist at this point.
    std::shared_future<void> m_let_go_signal = m_let_go_promise.get_future().share();
    std::thread m_thread; // last: it uses the members above
};

} // namespace

class TestDecodeBudget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultTotal();
    void sharesUpToTheWhole();
    void servedInOrder();
    void largerThanTheWholeRunsAlone();
    void stopEndsTheWait();
};

// The default total lies between 1 byte and 1 GiB, and the shared instance is built with it.
void TestDecodeBudget::defaultTotal()
{
    QVERIFY(DecodeBudget::default_total() > 0);
    QVERIFY(DecodeBudget::default_total() <= qint64(1) << 30);
    QCOMPARE(DecodeBudget::shared().total(), DecodeBudget::default_total());
}

// Shares of 60 and 40 fill 100 exactly. Once a releases, c's 1 byte fits, giving 40 + 1 = 41.
// Leaving the scope frees b and c, so usage returns to 0.
void TestDecodeBudget::sharesUpToTheWhole()
{
    DecodeBudget budget(100);
    {
        DecodeBudget::Share a = budget.acquire(60);
        DecodeBudget::Share b = budget.acquire(40);
        QVERIFY(a.granted() && b.granted());
        QCOMPARE(budget.in_use(), 100);
        Request c(budget, 1);
        QTRY_COMPARE(budget.waiting(), 1);
        QVERIFY(!c.answered());
        a.release();
        QTRY_VERIFY(c.answered());
        QVERIFY(c.granted());
        QCOMPARE(budget.in_use(), 41);
    }
    QCOMPARE(budget.in_use(), 0);
}

// 90 in use leaves 10 free, so the 5-byte request would fit, yet it queues behind the 50. After
// the release both are served: 50 + 5 = 55.
void TestDecodeBudget::servedInOrder()
{
    DecodeBudget budget(100);
    DecodeBudget::Share first = budget.acquire(90);
    Request large(budget, 50);
    QTRY_COMPARE(budget.waiting(), 1);
    // A small one that would fit waits behind the large one: the large one never starves.
    Request small(budget, 5);
    QTRY_COMPARE(budget.waiting(), 2);
    QVERIFY(!large.answered() && !small.answered());
    first.release();
    QTRY_VERIFY(large.answered() && small.answered());
    QCOMPARE(budget.in_use(), 55);
}

// A request for 1000 is held to the whole 100 and granted only once nothing else is in use.
void TestDecodeBudget::largerThanTheWholeRunsAlone()
{
    DecodeBudget budget(100);
    DecodeBudget::Share other = budget.acquire(1);
    Request huge(budget, 1000);
    QTRY_COMPARE(budget.waiting(), 1);
    QVERIFY(!huge.answered());
    other.release();
    QTRY_VERIFY(huge.answered());
    QVERIFY(huge.granted());
    QCOMPARE(huge.held(), 100);
    QCOMPARE(budget.in_use(), 100);
}

// wake follows the raised flag so the blocked acquire checks it again. The stopped request leaves
// the queue ungranted, dropping the count to 1, while the one behind keeps waiting for room.
void TestDecodeBudget::stopEndsTheWait()
{
    DecodeBudget budget(100);
    DecodeBudget::Share all = budget.acquire(100);
    std::atomic_bool stop { false };
    Request waiting(budget, 10, &stop);
    Request behind(budget, 10);
    QTRY_COMPARE(budget.waiting(), 2);
    stop = true;
    budget.wake();
    QTRY_VERIFY(waiting.answered());
    QVERIFY(!waiting.granted());
    QCOMPARE(budget.waiting(), 1);
    QVERIFY(!behind.answered());
    all.release();
    QTRY_VERIFY(behind.answered());
    QVERIFY(behind.granted());
}

QTEST_GUILESS_MAIN(TestDecodeBudget)
#include "tst_decode_budget.moc"

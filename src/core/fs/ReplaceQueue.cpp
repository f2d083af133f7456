/*
 * A bounded queue of pending replacements drained by its own threads. add() blocks while the queue
 * is full. Each thread takes every waiting item at once, flushes them together, then finishes each
 * one and calls its callback. m_busy counts items that were taken but not yet finished, so
 * wait_until_done waits on both an empty queue and zero busy items. m_room serves both waits.
 */
#include "core/fs/ReplaceQueue.h"

ReplaceQueue::ReplaceQueue(FileTransfer::FolderFlush flush, int capacity, int threads)
    : m_flush(flush)
    , m_capacity(std::size_t(qMax(1, capacity)))
{
    for (int i = 0; i < qMax(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

ReplaceQueue::~ReplaceQueue()
{
    {
        const std::lock_guard lock(m_mutex);
        // Threads return only when m_closing is set and the queue is empty, so the joins below
        // wait for every item still queued.
        m_closing = true;
    }
    m_work.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void ReplaceQueue::add(FileTransfer::PendingReplace pending, Done done)
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_items.size() < m_capacity; });
    m_items.push_back({ std::move(pending), std::move(done) });
    lock.unlock();
    m_work.notify_one();
}

void ReplaceQueue::wait_until_done()
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [this] { return m_items.empty() && m_busy == 0; });
}

void ReplaceQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return !m_items.empty() || m_closing; });
        if (m_items.empty())
            return;
        // Every version waiting now reaches the disk in one flush, then each is renamed.
        std::deque<Item> batch;
        batch.swap(m_items);
        // m_busy is raised before unlocking, so wait_until_done cannot see an empty queue with
        // nothing busy while this batch is in flight.
        m_busy += batch.size();
        lock.unlock();
        m_room.notify_all();
        QList<FileTransfer::PendingReplace *> versions;
        for (Item &item : batch)
            versions << &item.pending;
        FileTransfer::flush_replaces(versions);
        for (Item &item : batch) {
            // The callback runs without the mutex held.
            item.done(FileTransfer::finish_replace(std::move(item.pending), m_flush));
            {
                const std::lock_guard count(m_mutex);
                --m_busy;
            }
            // Woken after each item, not each batch, so the last finish releases wait_until_done.
            m_room.notify_all();
        }
        lock.lock();
    }
}

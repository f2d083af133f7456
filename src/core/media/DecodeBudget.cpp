/*
 * Keeps a process-wide count of the bytes handed to decoders. acquire queues a ticket and waits on
 * one condition variable until its ticket is first and its bytes fit, or its stop flag is up.
 * Share gives the bytes back through _give_back, which wakes the queue.
 */
#include "core/media/DecodeBudget.h"

#include <algorithm>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr qint64 kMaxTotal = qint64(1) << 30;

qint64 physical_memory()
{
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status;
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : 0;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? qint64(pages) * page_size : 0;
#endif
}

} // namespace

qint64 DecodeBudget::default_total()
{
    const qint64 physical = physical_memory();
    // With 8 GiB of memory a quarter is 2 GiB, so the 1 GiB cap wins; with 2 GiB it is 512 MiB;
    // when the size is unknown (0) the cap is used.
    return physical > 0 ? std::min(kMaxTotal, physical / 4) : kMaxTotal;
}

DecodeBudget &DecodeBudget::shared()
{
    static DecodeBudget budget(default_total());
    return budget;
}

DecodeBudget::DecodeBudget(qint64 total_bytes)
    : m_total(std::max<qint64>(1, total_bytes))
{
}

qint64 DecodeBudget::in_use() const
{
    const std::lock_guard lock(m_mutex);
    return m_used;
}

int DecodeBudget::waiting() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_queue.size());
}

DecodeBudget::Share DecodeBudget::acquire(qint64 bytes, const std::atomic_bool *stop)
{
    // Clamping makes a 3 GiB request on a 1 GiB budget wait for the whole budget to be free, and a
    // negative one take nothing.
    const qint64 wanted = std::clamp<qint64>(bytes, 0, m_total);
    Share share;
    std::unique_lock lock(m_mutex);
    const quint64 ticket = m_next_ticket++;
    m_queue.push_back(ticket);
    m_changed.wait(lock,
        [&] { return (stop && stop->load()) || (m_queue.front() == ticket && m_used + wanted <= m_total); });
    // A stopped request may not be first in line, so its ticket is found and erased wherever it
    // stands.
    m_queue.erase(std::find(m_queue.begin(), m_queue.end(), ticket));
    if (!(stop && stop->load())) {
        m_used += wanted;
        share.m_budget = this;
        share.m_bytes = wanted;
    }
    // The next in line may fit too, or may now be at the front.
    m_changed.notify_all();
    return share;
}

void DecodeBudget::wake()
{
    // Taking the lock orders this after a waiter's look at its flag: the wake is not lost.
    const std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void DecodeBudget::_give_back(qint64 bytes)
{
    const std::lock_guard lock(m_mutex);
    m_used -= bytes;
    m_changed.notify_all();
}

DecodeBudget::Share &DecodeBudget::Share::operator=(Share &&other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void DecodeBudget::Share::release()
{
    if (m_budget)
        m_budget->_give_back(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

#pragma once

// The memory that decoding the user's images may hold at once in this process, shared by every
// thread that decodes for a run: the look-alike finder's pool and the text recognition
// engines. A task learns from the image's header what its decode will take, waits for that
// share before decoding and gives it back once the pixels are freed, so that a few images of
// a gigabyte each, small as files, never decode side by side. Requests are served in the
// order they came; one larger than the whole budget waits for all of it and runs alone.
// Safe on any thread.

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

class DecodeBudget {
public:
    // The process's budget: 1 GiB, or a quarter of the physical memory when that is less.
    static DecodeBudget &shared();
    static qint64 default_total();

    explicit DecodeBudget(qint64 total_bytes);
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

    qint64 total() const { return m_total; }
    qint64 in_use() const;
    // How many requests wait (for the tests).
    int waiting() const;

    // Bytes held from a budget until released or destroyed.
    class Share {
    public:
        Share() = default;
        Share(Share &&other) noexcept { *this = std::move(other); }
        Share &operator=(Share &&other) noexcept;
        ~Share() { release(); }
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

        bool granted() const { return m_budget != nullptr; }
        qint64 bytes() const { return m_bytes; }
        void release();

    private:
        friend class DecodeBudget;
        DecodeBudget *m_budget = nullptr;
        qint64 m_bytes = 0;
    };

    // Waits until `bytes` (at most the whole budget) are free and every earlier request has
    // been served. A share that is not granted when `stop` was raised first.
    Share acquire(qint64 bytes, const std::atomic_bool *stop = nullptr);

    // Makes waiting requests look at their stop flags again: call after raising one.
    void wake();

private:
    void _give_back(qint64 bytes);

    const qint64 m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_used = 0;
    quint64 m_next_ticket = 0;
    std::deque<quint64> m_queue; // the tickets of waiting requests, first come first
};

#pragma once

// Puts rewritten files in place on threads of its own, many at a time. A worker hands over a
// new version that is written and on its way to the disk (FileTransfer::prepare_replace) and
// goes on with its next file; a thread of the queue waits once for the disk to hold every
// version handed over meanwhile, then renames each over its original and hands the outcome
// to the callback given with it. Waiting for the disk file by file, each worker would spend
// most of a run of small rewrites idle. There are two such threads: while one waits for the
// blocks of the versions it replaced to be freed (a discard, on some disks), the other goes
// on with the next versions.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fs/FileTransfer.h"

class ReplaceQueue {
public:
    // Runs on one of the queue's threads, once per version handed over; callbacks of
    // versions taken by different threads may run at the same time. Must not throw.
    using Done = std::function<void(const FileTransfer::Outcome &)>;

    // `flush`: as for FileTransfer::finish_replace. `capacity`: add() waits while this many
    // versions wait, so that a slow disk holds the workers back rather than filling it with
    // temporary files.
    explicit ReplaceQueue(FileTransfer::FolderFlush flush, int capacity = 32, int threads = 2);
    // Finishes every version handed over.
    ~ReplaceQueue();
    ReplaceQueue(const ReplaceQueue &) = delete;
    ReplaceQueue &operator=(const ReplaceQueue &) = delete;

    void add(FileTransfer::PendingReplace pending, Done done);
    // Returns once every version handed over has been put in place (or has failed) and its
    // callback has returned.
    void wait_until_done();

private:
    struct Item {
        FileTransfer::PendingReplace pending;
        Done done;
    };
    void run();

    const FileTransfer::FolderFlush m_flush;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_work; // versions to take, or the end
    std::condition_variable m_room; // room for more, or everything done
    std::deque<Item> m_items;
    std::size_t m_busy = 0; // taken by a thread, not yet finished
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

#pragma once

// Puts rewritten files in place on a thread of its own, many at a time. A worker hands over
// a new version that is written and on its way to the disk (FileTransfer::prepare_replace)
// and goes on with its next file; this thread waits once for the disk to hold every version
// handed over meanwhile, then renames each over its original and hands the outcome to the
// callback given with it. Waiting for the disk file by file, each worker would spend most of
// a run of small rewrites idle.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/fs/FileTransfer.h"

class ReplaceQueue {
public:
    // Runs on the queue's thread, once per version handed over, in the order they were.
    using Done = std::function<void(const FileTransfer::Outcome &)>;

    // `flush`: as for FileTransfer::finish_replace. `capacity`: add() waits while this many
    // versions wait, so that a slow disk holds the workers back rather than filling it with
    // temporary files.
    explicit ReplaceQueue(FileTransfer::FolderFlush flush, int capacity = 32);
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
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    std::size_t m_busy = 0; // taken by the thread, not yet finished
    bool m_closing = false;
    std::thread m_thread;
};

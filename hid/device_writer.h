// The writer of one device: owns the handle that commands are written through, on a thread of
// its own, with a small bounded queue. Commands are written in the order they were queued; the
// caller never waits for a write, so a board that stalls its writes (the kernel may take up to
// five seconds to give up on one) never stalls the UI thread. Each write's result comes back to
// the UI thread.
//
// Nobody waits for a writer to end. Retiring it drops what is still queued; its thread finishes
// the write it is in, closes the handle on its own thread (closing a hidapi handle while another
// thread is inside a call on it is undefined behaviour, and on Linux closing the descriptor does
// not end a blocked write anyway) and ends.
#pragma once

#include "core/hid_backend.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hid {

enum class WriteResult {
    Written,
    Failed,   // the device refused the report or has gone
    Dropped,  // never written: the device was given back first
};

using WriteCallback = std::function<void(WriteResult)>;

class DeviceWriter : public std::enable_shared_from_this<DeviceWriter> {
public:
    // Called on the writer's thread (or the retiring one); must post to the UI thread and return.
    using ResultsReady = std::function<void()>;

    DeviceWriter(std::unique_ptr<DeviceHandle> handle, std::size_t capacity);
    ~DeviceWriter();
    DeviceWriter(const DeviceWriter&) = delete;
    DeviceWriter& operator=(const DeviceWriter&) = delete;

    void start(ResultsReady resultsReady);
    // False when the queue is full or the writer has been retired; the command is then not written.
    bool enqueue(std::vector<std::uint8_t> report, WriteCallback done);
    // Drops what is queued (their callbacks learn Dropped) and lets the thread end after the
    // write it may be in. Does not wait.
    void retire();

    // UI thread: runs the callbacks of every result that has come in.
    void deliverResults();

    // For tests and benchmarks: commands queued or being written.
    std::size_t backlog() const;

private:
    struct Job {
        std::vector<std::uint8_t> report;
        WriteCallback done;
    };
    struct Done {
        WriteCallback done;
        WriteResult result;
    };

    void run();
    void report(std::vector<Done> results);

    std::unique_ptr<DeviceHandle> handle_;
    const std::size_t capacity_;
    ResultsReady resultsReady_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<Done> results_;
    bool writing_ = false;
    bool told_ = false;  // the UI thread knows results wait
    bool retired_ = false;
};

}  // namespace hid

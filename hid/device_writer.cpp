/*
 * Runs one device's writes on a worker thread and hands their outcomes back to another. Jobs enter
 * a bounded queue, run() takes them out one by one, and outcomes gather in results_ until
 * deliverResults() runs the callbacks. One mutex guards both lists and the flags, but is released
 * around the device write and the callbacks.
 */
#include "hid/device_writer.h"

#include "core/quiet_thread.h"
#include "core/worker_threads.h"

namespace hid {

DeviceWriter::DeviceWriter(std::unique_ptr<DeviceHandle> handle, std::size_t capacity)
    : handle_(std::move(handle)), capacity_(capacity == 0 ? 1 : capacity)
{
}

DeviceWriter::~DeviceWriter() = default;

void DeviceWriter::start(ResultsReady resultsReady)
{
    resultsReady_ = std::move(resultsReady);
    // The thread's own reference keeps the writer alive until run() returns, so the object must
    // already be held by a shared_ptr.
    threads::startWorker([self = shared_from_this()] { self->run(); });
}

bool DeviceWriter::enqueue(std::vector<std::uint8_t> report, WriteCallback done)
{
    {
        std::lock_guard lock(mutex_);
        // The write under way does not count: with capacity 2, one job being written and two
        // queued, the next is refused and its callback never called.
        if (retired_ || queue_.size() >= capacity_)
            return false;
        queue_.push_back({std::move(report), std::move(done)});
    }
    wake_.notify_one();
    return true;
}

void DeviceWriter::retire()
{
    std::vector<Done> dropped;
    {
        std::lock_guard lock(mutex_);
        if (retired_)
            return;
        retired_ = true;
        for (auto& job : queue_) {
            if (job.done)
                dropped.push_back({std::move(job.done), WriteResult::Dropped});
        }
        queue_.clear();
    }
    wake_.notify_one();
    report(std::move(dropped));
}

void DeviceWriter::report(std::vector<Done> results)
{
    if (results.empty())
        return;
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& result : results)
            results_.push_back(std::move(result));
        tell = !told_;
        told_ = true;
    }
    if (tell && resultsReady_)
        resultsReady_();
}

void DeviceWriter::deliverResults()
{
    std::vector<Done> results;
    {
        std::lock_guard lock(mutex_);
        results.swap(results_);
        // Cleared in the same locked step as the swap, so a result that comes in later notifies
        // again instead of waiting unseen.
        told_ = false;
    }
    for (auto& result : results)
        result.done(result.result);
}

std::size_t DeviceWriter::backlog() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() + (writing_ ? 1 : 0);
}

void DeviceWriter::run()
{
    threads::keepSignalsAway();
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return retired_ || !queue_.empty(); });
            if (retired_)
                break;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Set under the lock that took the job, so backlog() does not miss it between queue
            // and write.
            writing_ = true;
        }
        const bool written = handle_->write(job.report);
        {
            std::lock_guard lock(mutex_);
            writing_ = false;
        }
        if (job.done)
            report({Done{std::move(job.done), written ? WriteResult::Written : WriteResult::Failed}});
    }
    handle_.reset();  // closed on the thread that wrote through it, after its last write
}

}  // namespace hid

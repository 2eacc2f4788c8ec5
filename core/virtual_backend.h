// HID devices that live in this process: simulated boards and the scriptable devices of the
// tests. Each open handle gets its own copy of every input report, as hidraw does, and every
// write is recorded. Thread-safe: readers and writers run on their own threads.
#pragma once

#include "core/hid_backend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace hid {

class VirtualHandle;

class VirtualDevice {
public:
    struct Identity {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::string productString;
        std::string serialNumber;
        ReportLengths lengths;
        std::string port;
    };

    VirtualDevice(DeviceInfo info, ReportLengths lengths);

    const DeviceInfo& info() const { return info_; }
    const std::string& path() const { return info_.path; }
    const ReportLengths& lengths() const { return lengths_; }

    // An input report as it comes off the wire: report ID first.
    void queueReport(std::vector<std::uint8_t> report);
    // For a source that sends many devices' reports at once: queues the report without setting
    // the handles' poll descriptors, which announceReports() then sets. A thread that polls all
    // the devices is then woken once every one has its report, and finds them all together.
    void queueReportUnannounced(std::vector<std::uint8_t> report);
    void announceReports();

    // ---- For tests only: faults to inject, and what happened. Programs that simulate boards
    // never set these; they live here because the read and write paths consult them under the
    // device's own lock.

    // The next read of every open handle fails once with `error`.
    void queueReadError(const OsError& error);
    // While set, every read fails with this error.
    void setReadFault(std::optional<OsError> fault);
    void setWriteFails(bool fails);
    // While set, writes block (as a board that does not take its reports) until it is cleared
    // or the device is unplugged.
    void setWritesStall(bool stall);
    // Writes that are blocked right now.
    int stalledWrites() const;
    // While set, opening fails with this error (access denied, say).
    void setOpenError(std::optional<OsError> error);
    // The next `count` report-length lookups fail.
    void failLengthLookups(int count);
    // Runs on the writing thread with each report written, before write() returns.
    void setWriteHook(std::function<void(std::span<const std::uint8_t>)> hook);

    // Every report written, unless the device does not keep them (see VirtualBackend).
    std::vector<std::vector<std::uint8_t>> writes() const;
    // Blocks until `count` writes were made, or `timeout` passed.
    bool waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const;
    int readCalls() const;
    // Reports and errors that readers have taken so far.
    int entriesTaken() const;
    // Blocks until `count` reports or errors have been taken by readers, or `timeout` passed.
    bool waitUntilTaken(int count, std::chrono::milliseconds timeout) const;
    int openHandles() const;
    bool isGone() const;
    // Blocks until every open handle has read what was queued for it, or `timeout` passed.
    bool waitUntilDelivered(std::chrono::milliseconds timeout) const;

private:
    friend class VirtualBackend;
    friend class VirtualHandle;
    struct Entry {
        std::vector<std::uint8_t> report;
        bool failed = false;  // a read error instead of a report
        OsError error;
    };
    struct Queue {
        std::deque<Entry> entries;
        int signal = -1;  // an eventfd that is readable while a read would not wait
        bool raised = false;  // whether it is set: each change costs a system call
    };

    void broadcast(Entry entry, bool announce = true);
    // Under mutex_: sets the handles' eventfds (all, or only queues that were empty).
    void signalQueues();
    void unplug();
    std::optional<ReportLengths> lookUpLengths();

    const DeviceInfo info_;
    const ReportLengths lengths_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // any state a waiter may look at
    std::vector<Queue*> queues_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::size_t writeCount_ = 0;
    bool keepsWrites_ = true;
    std::optional<OsError> readFault_;
    std::optional<OsError> openError_;
    std::function<void(std::span<const std::uint8_t>)> writeHook_;
    int readCalls_ = 0;
    int entriesTaken_ = 0;
    int failingLookups_ = 0;
    int stalledWrites_ = 0;
    bool writeFails_ = false;
    bool writesStall_ = false;
    bool gone_ = false;
};

class VirtualBackend : public Backend {
public:
    VirtualBackend() = default;

    // A device under a new path, or under `path` as a device that comes back there does.
    std::shared_ptr<VirtualDevice> plug(VirtualDevice::Identity identity, std::string path = {});
    void unplug(const std::shared_ptr<VirtualDevice>& device);
    std::vector<std::shared_ptr<VirtualDevice>> devices() const;
    // Like a system that cannot tell one plug of a device from the next: no instances.
    void setReportsInstances(bool reports);
    // Whether devices plugged from now on keep every report written to them, as tests read them
    // back. Programs that simulate boards for as long as they run turn this off.
    void setKeepsWrites(bool keeps);

    std::vector<DeviceInfo> enumerate() override;
    OpenResult open(const std::string& path) override;
    std::optional<ReportLengths> reportLengths(const std::string& path) override;

private:
    std::shared_ptr<VirtualDevice> find(const std::string& path) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualDevice>> devices_;
    int nextPath_ = 0;
    int nextInstance_ = 0;
    bool reportsInstances_ = true;
    bool keepsWrites_ = true;
};

}  // namespace hid

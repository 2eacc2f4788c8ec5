// HID devices that live in this process: the simulated board and the scriptable devices of the
// tests. Each open handle gets its own copy of every input report, as hidraw does, and every
// write is recorded. Thread-safe: readers run on their own threads.
#pragma once

#include "hid_backend.h"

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
        QString productString;
        QString serialNumber;
        ReportLengths lengths;
    };

    VirtualDevice(QString path, Identity identity);

    const QString& path() const { return path_; }
    const Identity& identity() const { return identity_; }

    // An input report as it comes off the wire: report ID first.
    void queueReport(std::vector<std::uint8_t> report);
    // The next read of every open handle fails once with `error`.
    void queueReadError(const OsError& error);
    // While set, every read fails with this error.
    void setReadFault(std::optional<OsError> fault);
    void setWriteFails(bool fails);
    // While set, opening fails with this error (access denied, say).
    void setOpenError(std::optional<OsError> error);
    // Runs on the writing thread with each report written, before write() returns.
    void setWriteHook(std::function<void(std::span<const std::uint8_t>)> hook);

    std::vector<std::vector<std::uint8_t>> writes() const;
    int readCalls() const;
    // Reports and errors that readers have taken so far.
    int entriesTaken() const;
    // Blocks until `count` reports or errors have been taken by readers, or `timeout` passed.
    bool waitUntilTaken(int count, std::chrono::milliseconds timeout) const;
    int openHandles() const;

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
    };

    void broadcast(Entry entry);
    void unplug();

    const QString path_;
    const Identity identity_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Queue*> queues_;
    std::vector<std::vector<std::uint8_t>> writes_;
    std::optional<OsError> readFault_;
    std::optional<OsError> openError_;
    std::function<void(std::span<const std::uint8_t>)> writeHook_;
    mutable std::condition_variable taken_;
    int readCalls_ = 0;
    int entriesTaken_ = 0;
    bool writeFails_ = false;
    bool gone_ = false;
};

class VirtualBackend : public Backend {
    Q_OBJECT
public:
    explicit VirtualBackend(QObject* parent = nullptr);

    std::shared_ptr<VirtualDevice> plug(VirtualDevice::Identity identity);
    void unplug(const std::shared_ptr<VirtualDevice>& device);
    const std::vector<std::shared_ptr<VirtualDevice>>& devices() const { return devices_; }

    std::vector<DeviceInfo> enumerate() override;
    OpenResult open(const QString& path) override;
    ReportLengths reportLengths(const QString& path) override;

private:
    std::shared_ptr<VirtualDevice> find(const QString& path) const;

    std::vector<std::shared_ptr<VirtualDevice>> devices_;
    int nextId_ = 0;
};

}  // namespace hid

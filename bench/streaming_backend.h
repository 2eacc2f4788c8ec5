// A board that sends numbered status reports as fast as it can through a kernel socket, read
// the way hidapi reads hidraw (poll, then read one report): the same cost per report as a real
// node, without the USB bus's limit. The producer blocks while the socket is full, so nothing
// is ever dropped on the way in.
#pragma once

#include "core/hid_backend.h"

#include <QByteArrayView>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace bench {

inline constexpr std::size_t kReportLength = 65;

// Payload bytes 4-7 carry the report's number; bytes 0 and 1 (the inputs) change with it.
inline std::uint32_t reportNumber(QByteArrayView payload)
{
    std::uint32_t n = 0;
    std::memcpy(&n, payload.data() + 4, sizeof n);
    return n;
}

class StreamingHandle final : public hid::DeviceHandle {
public:
    StreamingHandle()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        reader_ = fds[0];
        writer_ = fds[1];
        producer_ = std::thread([this] { produce(); });
    }
    ~StreamingHandle() override
    {
        stop_ = true;
        shutdown(reader_, SHUT_RDWR);  // wakes a producer blocked on a full socket
        producer_.join();
        close(reader_);
        close(writer_);
    }
    StreamingHandle(const StreamingHandle&) = delete;
    StreamingHandle& operator=(const StreamingHandle&) = delete;

    hid::ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        pollfd ready{reader_, POLLIN, 0};
        const int n = poll(&ready, 1, timeoutMs);
        if (n == 0)
            return {};
        const ssize_t got = n > 0 ? ::read(reader_, buffer.data(), buffer.size()) : -1;
        if (got <= 0)
            return {hid::ReadResult::Status::Gone, 0, {}};
        return {hid::ReadResult::Status::Report, static_cast<std::size_t>(got), {}};
    }
    bool write(std::span<const std::uint8_t>) override { return true; }

private:
    void produce()
    {
        std::uint8_t report[kReportLength] = {};
        report[0] = 1;
        for (std::uint32_t n = 0; !stop_; ++n) {
            report[1] = static_cast<std::uint8_t>(n >> 8);
            report[2] = static_cast<std::uint8_t>(n);
            std::memcpy(report + 5, &n, sizeof n);
            if (::write(writer_, report, sizeof report) != static_cast<ssize_t>(sizeof report))
                return;
        }
    }

    int reader_ = -1;
    int writer_ = -1;
    std::atomic<bool> stop_{false};
    std::thread producer_;
};

class StreamingBackend final : public hid::Backend {
public:
    std::vector<hid::DeviceInfo> enumerate() override
    {
        return {{"stream:0", "stream:0", 0x0838, 0x0538, "Vantrel 16", {}, {}}};
    }
    hid::OpenResult open(const std::string&) override { return {std::make_unique<StreamingHandle>(), {}}; }
    std::optional<hid::ReportLengths> reportLengths(const std::string&) override
    {
        return hid::ReportLengths{kReportLength, kReportLength, 0};
    }
};

}  // namespace bench

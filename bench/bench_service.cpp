// vantrel16d's paths, measured in one run against a real broker (started here on loopback) with
// virtual boards: MQTT set -> report written, status report -> state received, the broker's own
// round trip as the floor, 16 boards x 1000 commands, status report -> event at an HTTP event
// stream client, 100 such clients, and HTTP POST -> report written.
#include "service/service.h"
#include "sim/simulated_backend.h"
#include "tests/support/loopback.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using testing::connectTo;
using testing::freePort;
using Clock = std::chrono::steady_clock;
// main attaches boards B01 to B16 from this count, and the burst builds its topics from the same
// numbers, so both follow a change here. The printed labels spell 16, 100 and 1000 out as text and
// do not.
constexpr int kBoards = 16;
constexpr int kCommandsPerBoard = 1000;
constexpr int kSamples = 1000;
constexpr int kStreamClients = 100;

// Finds the VmRSS line of this process's status and returns its number in KiB; stol skips the
// padding before it and stops at the unit. Gives 0 if the line is not found.
long rssKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Takes the samples by value because it sorts them. Waits that timed out are left out by the
// callers, so the printed count can be below kSamples.
void report(const char* what, std::vector<double> microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    // The rank is a plain index into the sorted samples: with 1000 of them p50 is index 500 and
    // p99 index 990. The clamp keeps the index on the last sample at most, which needs the empty
    // case handled above.
    const auto at = [&](std::size_t p) { return microseconds[std::min(microseconds.size() - 1, microseconds.size() * p / 100)]; };
    std::printf("%-44s median %7.1f us   p99 %7.1f us   (%zu samples)\n", what, at(50), at(99), microseconds.size());
}

// Something that happened on another thread, with when.
class Signal {
public:
    // The caller takes the time before the lock is asked for, so a wait for the mutex does not
    // count as latency.
    void fire(Clock::time_point when)
    {
        std::lock_guard lock(mutex_);
        times_.push_back(when);
        changed_.notify_all();
    }
    // The time of the `n`-th firing (1-based), waiting for it.
    std::optional<Clock::time_point> wait(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        // The predicate looks at the stored times, so a firing that came before the wait is not
        // missed. Times are never cleared: n counts from the construction of the Signal. After 10
        // seconds without the n-th firing the caller gets nullopt.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return times_.size() >= n; }))
            return std::nullopt;
        return times_[n - 1];
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return times_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Clock::time_point> times_;
};

// The callbacks get this object's address as user data and run on the network thread that
// mosquitto_loop_start creates. Whatever the message handler captures must therefore outlive the
// client and bear being used from that thread.
class MqttClient {
public:
    using OnMessage = std::function<void(const std::string& topic, const std::string& payload)>;

    MqttClient(int port, const std::string& id, OnMessage onMessage) : onMessage_(std::move(onMessage))
    {
        // A clean session: the broker keeps no subscriptions or queued messages under this id from
        // an earlier connection.
        client_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* me = static_cast<MqttClient*>(self);
            if (me->onMessage_)
                me->onMessage_(m->topic, std::string(static_cast<const char*>(m->payload), std::size_t(m->payloadlen)));
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<MqttClient*>(self)->subscribed_.fire(Clock::now());
        });
        // Both callbacks are in place before the connection and its thread exist, so no
        // acknowledgement or message can arrive without a handler.
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~MqttClient()
    {
        // The order matters: loop_stop without force waits for the network thread to end, which it
        // does once disconnect was asked for. Only then may the handle be destroyed, and the
        // members that the callbacks use after it.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    void subscribe(const std::string& pattern)
    {
        // The count is read before the request goes out, so an acknowledgement that arrives at
        // once is still number before + 1. Returning after it means that messages published from
        // then on reach this client.
        const auto before = subscribed_.count();
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1);
        subscribed_.wait(before + 1);
    }
    void publish(const std::string& topic, const std::string& payload)
    {
        // QoS 1, not retained. The library copies the payload, so the caller's strings may be
        // temporaries.
        mosquitto_publish(client_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, false);
    }

private:
    mosquitto* client_;
    OnMessage onMessage_;
    Signal subscribed_;
};

// An event-stream client that counts the state events of one board, with when they came.
class StreamClient {
public:
    StreamClient(int port, Signal& events) : fd_(connectTo(port)), events_(events)
    {
        const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        // Started last, in the body, when the mutex and the list that run uses are already
        // constructed.
        thread_ = std::thread([this] { run(); });
    }
    // The shutdown makes a blocked recv return, which ends run and lets the join finish. The
    // descriptor is closed only after that, so its number cannot be reused while the thread still
    // reads from it.
    ~StreamClient()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    // A copy made under the lock, because the reading thread may append at any time.
    std::vector<int> masks() const
    {
        std::lock_guard lock(mutex_);
        return masks_;
    }

private:
    void run()
    {
        // Bytes carried over between reads: one recv may end in the middle of an event or bring
        // several. An event is complete at its blank line. The response header ends in CR LF CR
        // LF, which holds no two adjacent LFs, so it stays in front of the first event and the
        // searches below skip over it.
        std::string data;
        char chunk[16384];
        for (;;) {
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            data.append(chunk, std::size_t(n));
            std::size_t end;
            while ((end = data.find("\n\n")) != std::string::npos) {
                const std::string event = data.substr(0, end);
                data.erase(0, end + 2);
                const auto mask = event.find("\"outputs_mask\": ");
                if (event.find("event: state") == std::string::npos || mask == std::string::npos)
                    continue;
                {
                    std::lock_guard lock(mutex_);
                    // The searched key with its quotes, colon and space is 16 characters long, so
                    // the number starts at mask + 16; stoi stops at the first character that is no
                    // digit.
                    masks_.push_back(std::stoi(event.substr(mask + 16)));
                }
                // Fired after the mask is stored, so whoever is woken by this event finds its mask
                // in masks().
                events_.fire(Clock::now());
            }
        }
    }

    int fd_;
    Signal& events_;
    mutable std::mutex mutex_;
    std::vector<int> masks_;
    std::thread thread_;
};

// The measurements, on a thread of their own while the service runs on the main thread.
void measure(service::Service& vantrel16d, sim::SimulatedBackend& boards, int brokerPort)
{
    auto all = boards.boards();
    // Must be B01, the board main attaches first: the topics and the POST path below name it.
    sim::SimulatedBoard& first = *all.front();
    Signal written;
    // This hook only takes the time and does not pass the report on to the board, unlike the ones
    // set later. It refers to a local, so it has to be replaced before this function returns.
    first.device()->setWriteHook([&](std::span<const std::uint8_t>) { written.fire(Clock::now()); });
    // A board's own writes are the simulation; hook them only where we measure.
    std::printf("16 virtual boards, broker on 127.0.0.1:%d\n", brokerPort);

    // Declared before the watcher, so they are destroyed after it, when its network thread no
    // longer fires them.
    Signal ping;
    Signal stateSeen;
    MqttClient watcher(brokerPort, "bench-watch", [&](const std::string& topic, const std::string&) {
        if (topic == "bench/ping")
            ping.fire(Clock::now());
        else if (topic == "vantrel16/B01/output/2")
            stateSeen.fire(Clock::now());
    });
    watcher.subscribe("bench/ping");
    watcher.subscribe("vantrel16/B01/output/2");
    MqttClient publisher(brokerPort, "bench-publish", {});

    std::vector<double> floor;
    for (std::size_t i = 1; i <= kSamples; ++i) {
        // The clock starts before the publish call, so the client library's own share is part of
        // each sample. Only one message is under way at a time: the next goes out when the wait
        // for this one is over.
        const auto start = Clock::now();
        publisher.publish("bench/ping", "x");
        if (const auto came = ping.wait(i))
            floor.push_back(std::chrono::duration<double, std::micro>(*came - start).count());
    }
    report("broker round trip (publish -> receive)", floor);

    std::vector<double> setToWritten;
    for (std::size_t i = 1; i <= kSamples; ++i) {
        const auto start = Clock::now();
        publisher.publish("vantrel16/B01/output/1/set", i % 2 ? "ON" : "OFF");
        if (const auto done = written.wait(i))
            setToWritten.push_back(std::chrono::duration<double, std::micro>(*done - start).count());
    }
    report("MQTT set -> report written", setToWritten);

    std::vector<double> statusToState;
    // The subscription may already have brought states of output 2, so the samples are counted
    // from here and not from 1.
    const auto baseline = stateSeen.count();
    for (std::size_t i = 1; i <= kSamples; ++i) {
        const auto start = Clock::now();
        first.change([&](sim::BoardModel& model) {
            // Code 2 switches outputs on and 3 off; the last byte is a mask in which 2 is bit 1,
            // output 2. Alternating them makes each report a real change on the topic that the
            // watcher counts.
            model.apply(std::vector<std::uint8_t>{std::uint8_t(i % 2 ? 2 : 3), 0, 2});
        });
        if (const auto came = stateSeen.wait(baseline + i))
            statusToState.push_back(std::chrono::duration<double, std::micro>(*came - start).count());
    }
    report("status report -> MQTT state received", statusToState);

    // Every board, 1000 commands each, all sent at once: none lost, none reordered.
    first.device()->setWriteHook([&first](std::span<const std::uint8_t> report) { first.onWrite(report); });
    std::vector<std::size_t> before;
    // The devices keep all their writes, and B01 already has those of the measurement above, so
    // each board's burst is counted from its own starting point.
    for (auto* board : all)
        before.push_back(board->device()->writes().size());
    const auto burst = Clock::now();
    for (int c = 0; c < kCommandsPerBoard; ++c) {
        for (int b = 0; b < kBoards; ++b) {
            // Goes round the 16 outputs, on in even rounds and off in odd ones: c = 0 switches
            // output 1 on, c = 15 output 16 on, c = 16 output 1 off. The last round, c = 992 to
            // 999, is number 62 and reaches only outputs 1 to 8, with ON.
            const int channel = c % 16 + 1;
            char topic[64];
            std::snprintf(topic, sizeof topic, "vantrel16/B%02d/output/%d/set", b + 1, channel);
            publisher.publish(topic, (c / 16) % 2 ? "OFF" : "ON");
        }
    }
    // The boards are waited for one after another, so the time taken below is that of the slowest.
    // A board that times out fails the count check that follows.
    for (std::size_t b = 0; b < all.size(); ++b)
        all[b]->device()->waitForWrites(before[b] + kCommandsPerBoard, std::chrono::seconds(30));
    const double burstSeconds = std::chrono::duration<double>(Clock::now() - burst).count();
    int intact = 0;
    for (std::size_t b = 0; b < all.size(); ++b) {
        const auto writes = all[b]->device()->writes();
        // The exact count catches lost and duplicated commands, and keeps the loop below from
        // reading past the end of writes.
        bool same = writes.size() == before[b] + kCommandsPerBoard;
        for (int c = 0; same && c < kCommandsPerBoard; ++c) {
            // Rebuilds the expected command from c by the sender's formula; the two must be
            // changed together. For c = 17 both give output 2, off.
            const auto command = board::switchCommand(c % 16 + 1, (c / 16) % 2 == 0);
            const auto& got = writes[before[b] + std::size_t(c)];
            same = got[0] == command.code && got[1] == command.p1 && got[2] == command.p2;
        }
        intact += same ? 1 : 0;
    }
    std::printf("%-44s %d of %d boards got all %d in order, in %.2f s\n", "16 boards x 1000 MQTT commands", intact, kBoards,
                kCommandsPerBoard, burstSeconds);

    // HTTP: status report -> event at a stream client, POST -> written. The burst left outputs
    // 1-8 on; outputs 3 and 4, measured below, start off so that their first change is one.
    const auto switchOff = [&first](std::uint8_t outputsLow) {
        // The argument is a mask: 4 is bit 2, output 3, and 8 is bit 3, output 4.
        first.change([&](sim::BoardModel& model) { model.apply(std::vector<std::uint8_t>{board::cmdOutputsOff, 0, outputsLow}); });
    };
    switchOff(4);
    switchOff(8);
    // The configuration asks for port 0, so the port really in use is known only from the running
    // server.
    const int httpPort = vantrel16d.http()->port();
    Signal streamed;
    {
        StreamClient client(httpPort, streamed);
        // A change made before the server counts this client could pass without an event for it,
        // and the first wait would then time out.
        while (vantrel16d.http()->streamClients() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<double> statusToEvent;
        std::size_t seen = streamed.count();
        for (int i = 1; i <= kSamples; ++i) {
            // Wait for quiet: the burst's states may still be arriving.
            const auto start = Clock::now();
            first.change([&](sim::BoardModel& model) { model.apply(std::vector<std::uint8_t>{std::uint8_t(i % 2 ? 2 : 3), 0, 4}); });
            const auto came = streamed.wait(seen + 1);
            // Read anew instead of adding one, so that an additional event does not shift the
            // samples after it: if two came and the count went from 5 to 7, the next wait is for
            // number 8.
            seen = streamed.count();
            if (came)
                statusToEvent.push_back(std::chrono::duration<double, std::micro>(*came - start).count());
        }
        report("status report -> HTTP event received", statusToEvent);
    }

    Signal postWritten;
    // The board still carries the command out: the answer waits for its report of the switch.
    first.device()->setWriteHook([&](std::span<const std::uint8_t> report) {
        // The time is taken first, so the simulated board's own work is not in the sample.
        postWritten.fire(Clock::now());
        first.onWrite(report);
    });
    std::vector<double> postToWritten;
    for (std::size_t i = 1; i <= kSamples; ++i) {
        const std::string body = i % 2 ? R"({"8": true})" : R"({"8": false})";
        const std::string request = "POST /api/v1/boards/B01/outputs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(httpPort)
                                    + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                                    + "\r\nConnection: close\r\n\r\n" + body;
        // Connected before the clock starts: the sample covers the request up to the board's
        // write, without the connection set-up.
        const int fd = connectTo(httpPort);
        const auto start = Clock::now();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (const auto done = postWritten.wait(i))
            postToWritten.push_back(std::chrono::duration<double, std::micro>(*done - start).count());
        char answer[4096];
        // Reads until the server closes the connection, as the request asks, so one request is
        // finished before the next begins.
        while (::recv(fd, answer, sizeof answer, 0) > 0) {
        }
        ::close(fd);
    }
    report("HTTP POST outputs -> report written", postToWritten);
    first.device()->setWriteHook([&first](std::span<const std::uint8_t> report) { first.onWrite(report); });

    // 100 stream clients: every one gets every event, in order; memory stays put.
    Signal many;
    // The service and the stream clients share this process, so the growth up to rssDuring
    // includes the clients' threads and buffers as well as the server's.
    const long rssBefore = rssKib();
    {
        std::vector<std::unique_ptr<StreamClient>> clients;
        for (int i = 0; i < kStreamClients; ++i)
            clients.push_back(std::make_unique<StreamClient>(httpPort, many));
        while (vantrel16d.http()->streamClients() < kStreamClients)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        constexpr int kChanges = 200;
        for (int i = 1; i <= kChanges; ++i) {
            first.change([&](sim::BoardModel& model) { model.apply(std::vector<std::uint8_t>{std::uint8_t(i % 2 ? 2 : 3), 0, 8}); });
            // All clients fire the same Signal, so the count is a total: change 1 waits for firing
            // 100, change 200 for firing 20000.
            many.wait(std::size_t(i) * kStreamClients);  // every client has it before the next
        }
        const long rssDuring = rssKib();
        int complete = 0;
        for (const auto& client : clients) {
            const auto masks = client->masks();
            // Only the last 200 masks are judged, because a client may have received states before
            // the first change. The size check also keeps the subtraction below from wrapping.
            bool ordered = masks.size() >= kChanges;
            for (int i = 0; ordered && i < kChanges; ++i) {
                // Bit 3 is output 4, which mask 8 switches. Index 0 belongs to change 1, which
                // switched it on, so even indexes must read 1 and odd ones 0.
                const int on = (masks[masks.size() - kChanges + std::size_t(i)] >> 3) & 1;
                ordered = on == ((i + 1) % 2);
            }
            complete += ordered ? 1 : 0;
        }
        std::printf("%-44s %d of %d clients got all %d events in order; RSS %ld -> %ld KiB\n", "100 event-stream clients",
                    complete, kStreamClients, kChanges, rssBefore, rssDuring);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes
    mosquitto_lib_init();
    QTemporaryDir dir;
    const int brokerPort = freePort();
    {
        // The block closes the file, and so writes it out, before the broker is started on it.
        std::ofstream conf(dir.filePath("mosquitto.conf").toStdString());
        // The burst puts 16000 messages through the broker at once. The queue limit lies well
        // above that, so that the broker does not drop messages for a subscriber that falls
        // behind.
        conf << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\n";
    }
    QProcess broker;
    broker.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), dir.filePath("mosquitto.conf")});
    // Tries to connect up to 100 times, 50 ms apart, so the broker has about five seconds to begin
    // listening.
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(brokerPort);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    service::Config config;
    config.mqtt.enabled = true;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = brokerPort;
    config.mqtt.clientId = "vantrel16d-bench";
    config.http.port = 0;
    service::Service vantrel16d(config, {}, {});
    auto owned = std::make_unique<sim::SimulatedBackend>();
    // The controller takes ownership of the backend below; this pointer stays for measure to reach
    // the boards.
    auto* boards = owned.get();
    for (int b = 1; b <= kBoards; ++b) {
        char serial[8];
        // Two digits, B01 to B16, as in the topics that measure publishes to.
        std::snprintf(serial, sizeof serial, "B%02d", b);
        boards->attachBoard({}, serial);
    }
    vantrel16d.controller().addBackend(std::move(owned));
    if (const auto failure = vantrel16d.start()) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        return 1;
    }
    std::thread driver([&] {
        // Until the service has every board and is on the broker.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        measure(vantrel16d, *boards, brokerPort);
        // Queued to the application's thread, where the event loop runs. exec then returns and the
        // thread is joined before the locals it refers to are destroyed.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int status = QCoreApplication::exec();
    driver.join();
    broker.terminate();
    broker.waitForFinished();
    return status;
}

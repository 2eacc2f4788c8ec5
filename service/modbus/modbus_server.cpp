/*
 * Runs an acceptor thread that waits on the listening socket and a wake-up pipe, and a thread for
 * each accepted client. A client's thread receives a frame, posts the request to the inbox and
 * sleeps until the main thread has stored the answer, then sends it. The answer and the stop flag
 * of a connection are guarded by its mutex. Stopping runs from the outside in: the acceptor is
 * woken and joined, and before it ends it shuts down and joins the clients' threads.
 */
#include "service/modbus/modbus_server.h"

#include "core/quiet_thread.h"
#include "service/hub/log.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

namespace service::modbus {
namespace {

constexpr int kListenBacklog = 64;
// Out of descriptors or memory: accepting again at once would only spin.
constexpr int kAcceptPauseMs = 100;

// The text stays "?" for any other address family, which includes a zeroed address that was never
// filled in.
std::string addressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

// One client: its libmodbus context owns the socket, and its thread alone reads and writes it.
struct Connection {
    modbus_t* context = nullptr;
    int socket = -1;
    std::thread thread;
    // Set by the client's thread when it is done with its socket and context; the acceptor then
    // joins the thread and drops the connection.
    std::atomic<bool> finished{false};

    std::mutex mutex;
    std::condition_variable answered;
    // Empty while a request waits for the main thread.
    std::optional<ModbusServer::Answer> answer;
    bool stopping = false;
    bool open = true;  // the socket; closed under the mutex so that stopping never shuts down a reused number

    // Called from the acceptor's thread. The client's thread may be blocked in the socket or
    // waiting for an answer, so both waits are ended.
    void shutDown()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        if (open)
            ::shutdown(socket, SHUT_RDWR);  // wakes a wait inside libmodbus
        answered.notify_all();
    }
};

}  // namespace

struct ModbusServer::Network {
    Network(ModbusServer& server, Limits settings, std::vector<Subnet> allowed)
        : owner(&server), limits(settings), allow(std::move(allowed))
    {
    }
    // Also runs after a failed listen(), when the pipe may not exist and its ends are still -1.
    // The listening socket is not closed here.
    ~Network()
    {
        if (listener)
            modbus_free(listener);
        for (int fd : wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void acceptLoop();
    void accept();
    void reap();
    void serve(const std::shared_ptr<Connection>& connection);
    // Called from the clients' threads and from stop(). The pipe does not block, and a failed
    // write to a full one can be ignored, because the bytes already in it wake the acceptor
    // anyway.
    void wakeUp() const
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(wake[1], &byte, 1);
    }

    ModbusServer* owner;  // outlives every thread: stop() joins them first
    Limits limits;
    std::vector<Subnet> allow;
    modbus_t* listener = nullptr;
    int listening = -1;
    // The read end, then the write end.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    // The size of `connections`, copied so that other threads can read it without touching the
    // list.
    std::atomic<int> open{0};
    std::thread acceptor;
    std::list<std::shared_ptr<Connection>> connections;  // the acceptor's thread only
};

void ModbusServer::Network::acceptLoop()
{
    threads::keepSignalsAway();
    while (!stopping) {
        pollfd ready[2] = {{listening, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // After an interrupted poll() the revents are still 0 from the line above, so the round
        // only reaps and waits again.
        if (::poll(ready, 2, -1) < 0 && errno != EINTR)
            break;
        // Emptied completely, since a byte left behind would make the next poll() return at once.
        // The read end does not block, so the loop ends when nothing is left.
        if (ready[1].revents & POLLIN) {
            char bytes[64];
            while (::read(wake[0], bytes, sizeof bytes) > 0) {
            }
        }
        reap();  // before counting the connections for a newcomer
        if (!stopping && (ready[0].revents & POLLIN))
            accept();
    }
    ::close(listening);
    // All are told to stop before the first is joined, so that their endings overlap instead of
    // adding up.
    for (const auto& connection : connections)
        connection->shutDown();
    for (const auto& connection : connections)
        connection->thread.join();
    connections.clear();
    open = 0;
}

void ModbusServer::Network::accept()
{
    modbus_t* context = modbus_new_tcp_pi(nullptr, "0");  // a context to hold the accepted socket
    if (!context)
        return;
    // libmodbus takes the number by pointer; with a copy it cannot change `listening`.
    int listen = listening;
    const int socket = modbus_tcp_pi_accept(context, &listen);
    if (socket < 0) {
        // Kept before modbus_free(), which may change errno.
        const int error = errno;
        modbus_free(context);
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            log::warning(std::string("Modbus: cannot accept a client: ") + modbus_strerror(error));
            // The pause waits on the wake-up pipe, so stop() cuts it short. The byte is left for
            // acceptLoop() to read.
            pollfd pause{wake[0], POLLIN, 0};
            ::poll(&pause, 1, kAcceptPauseMs);
        }
        return;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
    // Used before the client has a thread, so the context is still ours to close and free. The
    // client sees a closed connection, not a Modbus exception.
    const auto turnAway = [&](const std::string& why) {
        log::warning("Modbus: a client from " + addressText(peer) + " is turned away: " + why);
        modbus_close(context);
        modbus_free(context);
    };
    if (!allow.empty() && !allowed(allow, reinterpret_cast<const sockaddr*>(&peer)))
        return turnAway("not in [modbus] allow");
    // The finished connections were reaped just before, so they do not count. With a limit of 32,
    // the 33rd client is turned away.
    if (static_cast<int>(connections.size()) >= limits.maxConnections)
        return turnAway("already " + std::to_string(limits.maxConnections) + " connections");
    auto connection = std::make_shared<Connection>();
    connection->context = context;
    connection->socket = socket;
    connections.push_back(connection);
    open = static_cast<int>(connections.size());
    // The thread holds its own reference to the connection. It may finish before this assignment
    // does, but reap() runs on this same thread and so finds the thread already stored.
    connection->thread = std::thread([this, connection] { serve(connection); });
}

// The join is short: a thread sets `finished` as nearly its last step.
void ModbusServer::Network::reap()
{
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
    open = static_cast<int>(connections.size());
}

void ModbusServer::Network::serve(const std::shared_ptr<Connection>& connection)
{
    threads::keepSignalsAway();
    modbus_t* context = connection->context;
    modbus_set_indication_timeout(context, static_cast<std::uint32_t>(limits.idleSeconds), 0);
    // Milliseconds to microseconds: 500 becomes 500000. libmodbus accepts at most 999999 here, so
    // the limit has to stay below 1000 ms.
    modbus_set_byte_timeout(context, 0, static_cast<std::uint32_t>(limits.byteTimeoutMs) * 1000);
    // A client that sends requests and never reads the answers is idle too.
    timeval patience{limits.idleSeconds, 0};
    ::setsockopt(connection->socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // This connection's own tables, from which libmodbus builds its answers. If they cannot be
    // allocated, the loop is skipped and the connection is closed below.
    modbus_mapping_t* mapping = modbus_mapping_new(kCoils, kDiscreteInputs, kHoldingRegisters, kInputRegisters);
    std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    while (mapping) {
        // Fails when the client is idle too long, leaves, sends what is not Modbus TCP or stops
        // in the middle of a frame: each ends this connection and nothing else.
        const int length = modbus_receive(context, frame);
        if (length <= 0)
            break;
        const auto request = readRequest({frame, static_cast<std::size_t>(length)});
        if (!request)
            break;
        {
            // Cleared before the request is posted. Cleared afterwards, it could wipe out an
            // answer that had already come; not cleared, the wait below would take the previous
            // one.
            std::lock_guard lock(connection->mutex);
            connection->answer.reset();
        }
        // The answer may come after this connection is gone, and a weak reference lets it be
        // dropped. The callback fills in the answer on the main thread.
        std::weak_ptr<Connection> weak = connection;
        owner->post({*request, [weak](Answer answer) {
                         if (const auto waiting = weak.lock()) {
                             std::lock_guard lock(waiting->mutex);
                             waiting->answer = std::move(answer);
                             waiting->answered.notify_all();
                         }
                     }});
        Answer answer;
        {
            std::unique_lock lock(connection->mutex);
            // The condition is tested before sleeping, so an answer that came first is not missed.
            // There is no time limit: the handler has to reply to each request, or this thread
            // waits until the server stops.
            connection->answered.wait(lock, [&] { return connection->answer || connection->stopping; });
            if (connection->stopping)
                break;
            // Taken out under the lock but sent without it, so a client slow to read does not
            // block the main thread or shutDown() on the mutex.
            answer = *connection->answer;
        }
        int sent = 0;
        if (answer.exception) {
            sent = modbus_reply_exception(context, frame, static_cast<unsigned>(answer.exception));
        } else {
            // The tables are copied whole, and libmodbus picks the requested range out of them by
            // the frame. For a write it also stores the values in this mapping, which the next
            // tables copied in replace.
            std::copy(answer.tables.coils.begin(), answer.tables.coils.end(), mapping->tab_bits);
            std::copy(answer.tables.discreteInputs.begin(), answer.tables.discreteInputs.end(), mapping->tab_input_bits);
            std::copy(answer.tables.inputRegisters.begin(), answer.tables.inputRegisters.end(), mapping->tab_input_registers);
            std::copy(answer.tables.holdingRegisters.begin(), answer.tables.holdingRegisters.end(), mapping->tab_registers);
            sent = modbus_reply(context, frame, length, mapping);
        }
        if (sent < 0)
            break;
    }
    if (mapping)
        modbus_mapping_free(mapping);
    {
        std::lock_guard lock(connection->mutex);
        connection->open = false;
        modbus_close(context);
    }
    modbus_free(context);
    // Set before the wake-up: the other way round, the acceptor could look too early and go back
    // to sleep with this thread unjoined. The network is still there for the call, since the
    // acceptor joins this thread before it ends.
    connection->finished = true;
    wakeUp();
}

ModbusServer::ModbusServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits)
{
}

ModbusServer::~ModbusServer()
{
    stop();
}

// Whatever can fail comes before `network_` and `port_` are set, so a failed call leaves both as
// they were. A server already listening must be stopped first, because replacing the network would
// destroy a thread that is still running.
board::Failure ModbusServer::listen(const std::string& address, int port, std::vector<Subnet> allow)
{
    auto network = std::make_shared<Network>(*this, limits_, std::move(allow));
    const std::string where = address + " port " + std::to_string(port);
    network->listener = modbus_new_tcp_pi(address.c_str(), std::to_string(port).c_str());
    if (!network->listener)
        return board::unusable("cannot listen on " + where + ": " + modbus_strerror(errno));
    network->listening = modbus_tcp_pi_listen(network->listener, kListenBacklog);
    if (network->listening < 0)
        return board::unusable("cannot listen on " + where + ": " + modbus_strerror(errno));
    if (::pipe2(network->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::close(network->listening);
        return board::unusable("cannot listen on " + where + ": no pipe");
    }
    // Accepting never waits: a client that left between the wake-up and the call is simply gone.
    ::fcntl(network->listening, F_SETFL, ::fcntl(network->listening, F_GETFL) | O_NONBLOCK);
    // Read back from the socket, because with port 0 the system chooses one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(network->listening, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    network_ = std::move(network);
    // The thread gets a plain pointer and does not keep the network alive; stop() joins it before
    // letting the network go.
    network_->acceptor = std::thread([network = network_.get()] { network->acceptLoop(); });
    return {};
}

int ModbusServer::connections() const
{
    return network_ ? network_->open.load() : 0;
}

// The flag is set before the wake-up, so the acceptor sees it when it wakes. The inbox is cleared
// last, when no thread is left to post; requests still in it never reach the handler. A second
// call does nothing.
void ModbusServer::stop()
{
    if (!network_)
        return;
    network_->stopping = true;
    network_->wakeUp();
    network_->acceptor.join();
    network_.reset();
    inbox_.clear();
}

void ModbusServer::post(Pending pending)
{
    inbox_.post(std::move(pending));
}

// Takes requests until the inbox is empty, since several may have come from different clients. The
// handler may reply within the call or keep the reply for later.
void ModbusServer::drain()
{
    Pending pending;
    while (inbox_.take(pending))
        handler_(pending.request, std::move(pending.reply));
}

}  // namespace service::modbus

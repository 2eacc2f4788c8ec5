// The module's objects: the boards present as boards() lists them, one open board, a watch of
// its states, and virtual boards in place of the real ones.
#pragma once

#include "core/board_access.h"
#include "core/board_identity.h"
#include "core/pulse.h"
#include "core/switching.h"
#include "python/arguments.h"
#include "python/errors.h"
#include "python/sources.h"
#include "python/waiting.h"
#include "sim/simulated_backend.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

namespace vantrel16py {

using board::BoardSession;
using board::BoardState;

inline constexpr int kMostSimulatedBoards = 64;  // as VANTREL16_SIMULATE

struct BoardInfo {
    std::string id, path, port, serial, product, vid, pid;
};

BoardInfo infoOf(const board::FoundBoard& found);
std::string repr(const BoardInfo& info);
py::tuple channelStates(std::uint16_t mask);

// ---- One open board.

class Board {
public:
    Board(std::shared_ptr<hid::Backend> backend, board::FoundBoard found, std::unique_ptr<BoardSession> session)
        : backend_(std::move(backend)), found_(std::move(found)), writer_(std::move(session))
    {
    }

    const board::FoundBoard& found() const { return found_; }
    bool closed() const { return closed_; }

    void close()
    {
        py::gil_scoped_release released;
        std::lock_guard lock(writing_);
        closed_ = true;
        writer_.reset();
    }

    // Writes `commands` in order; none after one that fails.
    void send(const std::vector<board::Command>& commands)
    {
        board::Failure failure;
        bool wasClosed = false;
        {
            py::gil_scoped_release released;  // a board that does not take its reports blocks the write
            std::lock_guard lock(writing_);
            if (!writer_)
                wasClosed = true;
            else
                failure = writer_->send(commands);
        }
        if (wasClosed)
            raiseClosed();
        if (failure)
            raise(failure);
    }

    void pulse(const std::vector<int>& channels, std::uint32_t ms)
    {
        // Kept until what went on is off again, even if another thread closes the board meanwhile.
        std::shared_ptr<BoardSession> session;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(writing_);
            session = writer_;
        }
        if (!session)
            raiseClosed();

        std::exception_ptr stopped;  // what a signal handler raised during the wait: KeyboardInterrupt
        const auto run = board::runPulse(
            channels,
            [&](int channel, bool on) {
                py::gil_scoped_release released;  // a board that does not take its reports blocks the write
                std::lock_guard lock(writing_);
                return session->send(board::switchCommand(channel, on));
            },
            [&] {
                try {
                    sleepUntil(Clock::now() + std::chrono::milliseconds(ms));
                    return true;
                } catch (const py::error_already_set&) {
                    stopped = std::current_exception();
                    return false;
                }
            });
        if (run.onFailure)
            raise(run.onFailure);
        if (run.offFailure && stopped) {
            try {
                std::rethrow_exception(stopped);
            } catch (py::error_already_set& interruption) {
                py::raise_from(interruption, exceptionFor(run.offFailure.kind).ptr(), run.offFailure.message.c_str());
                throw py::error_already_set();
            }
        }
        if (run.offFailure)
            raise(run.offFailure);
        if (stopped)
            std::rethrow_exception(stopped);
    }

    // A handle of its own for reading: it gets the reports that come from now on, so nothing
    // read is older than the call, and readers never queue behind commands.
    std::unique_ptr<BoardSession> openReader()
    {
        if (closed_)
            raiseClosed();
        BoardSession::Opened opened;
        {
            py::gil_scoped_release released;
            opened = BoardSession::open(found_);
        }
        if (!opened.session) {
            // Its node is gone: unplugged since it was opened, which a reader would have seen.
            if (opened.error.code == ENOENT || opened.error.code == ENODEV)
                raise(board::statusFailure(found_, {BoardSession::Status::Kind::Gone, {}, {}}, 0));
            raise(board::openFailure(found_, opened.error));
        }
        return std::move(opened.session);
    }

    BoardState nextState(BoardSession& reader, const Timeout& timeout)
    {
        using Kind = BoardSession::Status::Kind;
        const auto deadline = timeout.deadline();
        BoardSession::Status status;
        bool timedOut = false;
        bool closedMeanwhile = false;
        untilDone([&] {
            if (closed_) {
                closedMeanwhile = true;
                return true;
            }
            int stepMs = kStepMs;
            if (deadline) {
                const long long left = msUntil(*deadline);
                if (left <= 0) {
                    timedOut = true;
                    return true;
                }
                stepMs = static_cast<int>(std::min<long long>(left, kStepMs));
            }
            // nextStatus asks before its first read and again after any read that ended without a
            // report, which is what a signal does to a read on the main thread: end the step
            // there and let the handler run.
            bool asked = false;
            status = reader.nextStatus(stepMs, [&asked] { return std::exchange(asked, true); });
            return status.kind != Kind::Timeout && status.kind != Kind::Interrupted;
        });
        if (closedMeanwhile)
            raiseClosed();
        if (timedOut)
            raise(board::statusFailure(found_, BoardSession::Status{}, timeout.ms));
        if (const auto failure = board::statusFailure(found_, status, timeout.ms))
            raise(failure);
        return status.state;
    }

    BoardState status(const Timeout& timeout)
    {
        const auto reader = openReader();
        return nextState(*reader, timeout);
    }

private:
    // Declared first, so that the sessions on it close before it goes.
    std::shared_ptr<hid::Backend> backend_;
    board::FoundBoard found_;
    std::mutex writing_;  // one command at a time on the handle, whichever thread sends it
    std::shared_ptr<BoardSession> writer_;  // null once closed
    std::atomic<bool> closed_ = false;
};

// The states of one board as they change, on a handle of its own.
class Watch {
public:
    Watch(std::shared_ptr<Board> board, std::unique_ptr<BoardSession> reader, Timeout timeout)
        : board_(std::move(board)), reader_(std::move(reader)), timeout_(timeout)
    {
    }

    BoardState next()
    {
        const Busy busy(*this);
        if (!reader_)
            throw py::stop_iteration();
        for (;;) {
            const BoardState state = board_->nextState(*reader_, timeout_);
            if (!last_ || *last_ != state) {
                last_ = state;
                return state;
            }
            // Reports that change nothing keep coming: look for Ctrl-C between them too.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }

    void close()
    {
        const Busy busy(*this);
        reader_.reset();
    }

private:
    // As a generator says "already executing": one thread at a time may wait on a watch.
    class Busy {
    public:
        explicit Busy(Watch& watch) : watch_(watch)
        {
            if (watch_.busy_.exchange(true))
                throw py::value_error("this watch is waiting in another thread");
        }
        ~Busy() { watch_.busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Watch& watch_;
    };

    std::shared_ptr<Board> board_;
    std::unique_ptr<BoardSession> reader_;  // null once closed
    Timeout timeout_;
    std::optional<BoardState> last_;
    std::atomic<bool> busy_ = false;
};

// Virtual boards in place of the real devices while a with block lasts.
class Simulation {
public:
    explicit Simulation(int count) : count_(count)
    {
        if (count < 0 || count > kMostSimulatedBoards)
            throw py::value_error("simulate() takes 0-" + std::to_string(kMostSimulatedBoards) + " boards, not "
                                  + std::to_string(count));
    }

    std::vector<BoardInfo> enter()
    {
        if (backend_)
            throw py::value_error("this simulate() block is already in use");
        backend_ = std::make_shared<sim::SimulatedBackend>();
        backend_->setKeepsWrites(false);
        for (int i = 0; i < count_; ++i)
            backend_->attachBoard();
        putInPlace({backend_, {}});
        std::vector<BoardInfo> infos;
        for (const auto& found : board::findBoards({backend_.get()}, board::hostName()))
            infos.push_back(infoOf(found));
        return infos;
    }

    void exit()
    {
        if (!backend_)
            return;
        takeAway(backend_.get());
        // Boards still open see theirs go away, as with a real one unplugged.
        for (sim::SimulatedBoard* board : backend_->boards())
            backend_->detachBoard(*board);
        py::gil_scoped_release released;  // its heartbeat thread ends
        backend_.reset();
    }

private:
    int count_;
    std::shared_ptr<sim::SimulatedBackend> backend_;
};

std::string repr(const Board& board);
std::vector<BoardInfo> listBoards();
std::shared_ptr<Board> openBoard(const std::optional<std::string>& selector);

}  // namespace vantrel16py

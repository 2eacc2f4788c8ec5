#include "core/worker_threads.h"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace threads {
namespace {

class Workers {
public:
    static Workers& instance()
    {
        // Never destroyed: workers still running use it while the process's static objects go.
        static Workers* const workers = [] {
            auto* created = new Workers;
            std::atexit([] { instance().processEnding(); });
            return created;
        }();
        return *workers;
    }

    void start(std::function<void()> work)
    {
        std::lock_guard lock(mutex_);
        joinEnded();
        const auto worker = workers_.emplace(workers_.end());
        worker->thread = std::thread([this, worker, work = std::move(work)]() mutable {
            work();
            work = nullptr;  // what it holds goes before the thread counts as ended
            ended(worker);
        });
    }

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };
    using Iterator = std::list<Worker>::iterator;

    void ended(Iterator worker)
    {
        std::unique_lock lock(mutex_);
        if (!processEnding_) {
            worker->ended = true;
            return;
        }
        // Too late to be joined: stay until the process stops every thread.
        never_.wait(lock, [] { return false; });
    }

    void processEnding()
    {
        std::lock_guard lock(mutex_);
        processEnding_ = true;
        joinEnded();
    }

    // A worker that has marked itself ended only has its thread's own exit left: joined at once.
    void joinEnded()
    {
        for (auto worker = workers_.begin(); worker != workers_.end();) {
            if (worker->ended) {
                worker->thread.join();
                worker = workers_.erase(worker);
            } else {
                ++worker;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable never_;
    std::list<Worker> workers_;
    bool processEnding_ = false;
};

}  // namespace

void startWorker(std::function<void()> work)
{
    Workers::instance().start(std::move(work));
}

}  // namespace threads

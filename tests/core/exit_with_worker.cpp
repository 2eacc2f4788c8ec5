// A program that ends while one of its workers is still on its way out (here, in a thread_local
// object's destructor, where a reader is while it lets its device go). The program must wait for
// it and end: on Windows, a worker stopped there by the process's exit hung the program for ever.
#include "core/worker_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex mutex;
std::condition_variable leaving;
bool workDone = false;

void say(const char* text)
{
    std::puts(text);
    std::fflush(stdout);
}

struct SlowToLeave {
    ~SlowToLeave()
    {
        {
            std::lock_guard lock(mutex);
            workDone = true;
        }
        leaving.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        say("worker gone");
    }
};

thread_local SlowToLeave slow;

}  // namespace

int main()
{
    threads::startWorker([] { (void)&slow; });
    std::unique_lock lock(mutex);
    leaving.wait(lock, [] { return workDone; });
    say("main returns");
    return 0;
}

// vantrel16._core._testing: scriptable virtual devices put in place of the real ones, for the
// module's own tests (tests/python), the same seam vantrel16ctl's tests use. Not part of the
// module's interface, and documented nowhere else: every byte each device was sent, reports
// and failures on demand, and when the module opened a handle (so that a test knows a wait
// has begun without sleeping).
#include "python/testing.h"

#include "core/protocol.h"
#include "python/sources.h"
#include "python/waiting.h"
#include "sim/simulated_backend.h"

#include <pybind11/stl.h>

#include <cstring>

namespace vantrel16py {
namespace {

using Ms = std::chrono::milliseconds;

Ms msOf(double seconds)
{
    // The cast drops what is left below a millisecond: 0.25 becomes 250 ms, 0.0004 becomes 0.
    return std::chrono::duration_cast<Ms>(std::chrono::duration<double>(seconds));
}

// Virtual devices (quiet ones, and simulated boards that answer) behind a backend that counts
// the handles opened on them.
class RigBackend final : public hid::Backend {
public:
    std::vector<hid::DeviceInfo> enumerate() override { return devices.enumerate(); }
    hid::OpenResult open(const std::string& path) override
    {
        // The open runs before the count goes up, so a test woken by waitForOpens() finds the call
        // already over. The result is not looked at: a failed open counts too.
        auto opened = devices.open(path);
        {
            std::lock_guard lock(mutex_);
            ++opens_;
        }
        changed_.notify_all();
        return opened;
    }
    std::optional<hid::ReportLengths> reportLengths(const std::string& path) override
    {
        return devices.reportLengths(path);
    }

    bool waitForOpens(int count, Ms timeout)
    {
        // `count` is a total since the rig was entered, not a number of further opens. With opens_
        // at 2, waiting for 2 returns true at once and waiting for 3 needs one more; false means
        // the timeout passed first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return opens_ >= count; });
    }

    sim::SimulatedBackend devices;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int opens_ = 0;
};

// What Python holds for one device. It shares ownership of the backend, so unplug() still has
// something to call after the rig's block has ended.
struct Device {
    std::shared_ptr<hid::VirtualDevice> device;
    std::shared_ptr<RigBackend> rig;
};

// backend_ is set from enter() to exit() and null otherwise. Each round makes a new backend, so no
// device and no count carries over from one `with` block to the next.
class Rig {
public:
    explicit Rig(std::string host) : host_(std::move(host)) {}

    void enter()
    {
        // A second backend would overwrite the pointer exit() needs to take the first one away,
        // and the first would stay among the sources.
        if (backend_)
            throw py::value_error("this rig is already in use");
        backend_ = std::make_shared<RigBackend>();
        putInPlace({backend_, host_});
    }

    void exit()
    {
        if (!backend_)
            return;
        // Taken out of the sources first, so that currentSource() no longer hands out a backend
        // whose devices are being removed.
        takeAway(backend_.get());
        for (sim::SimulatedBoard* board : backend_->devices.boards())
            backend_->devices.detachBoard(*board);
        for (const auto& device : backend_->devices.devices())
            backend_->devices.unplug(device);
        // Dropping the last reference destroys the backend, and other Python threads may run
        // meanwhile. A Device still held by Python postpones that to its own end.
        py::gil_scoped_release released;
        backend_.reset();
    }

    Device plug(std::uint16_t vid, std::uint16_t pid, std::string product, std::string serial, std::string port,
                std::size_t outputLength)
    {
        return {backend().devices.plug({vid, pid, std::move(product), std::move(serial), {65, outputLength, 0},
                                        std::move(port)}),
                backend_};
    }

    Device attachBoard(std::uint16_t outputs)
    {
        auto& simulated = backend().devices.attachBoard();
        // The outputs are split high byte first: 258 (0x0102) goes in as 0x01, 0x02 after the
        // command byte.
        simulated.change([&](sim::BoardModel& model) {  // the state the test starts from
            model.apply(std::vector<std::uint8_t>{board::cmdOutputsOn, std::uint8_t(outputs >> 8), std::uint8_t(outputs)});
        });
        return {simulated.device(), backend_};
    }

    bool waitForOpens(int count, double timeout)
    {
        // Looked up while the interpreter lock is still held, since enter() and exit() change
        // backend_ under it. The lock is then released, or a Python thread expected to open the
        // handle could not run.
        RigBackend& rig = backend();
        py::gil_scoped_release released;
        return rig.waitForOpens(count, msOf(timeout));
    }

private:
    RigBackend& backend()
    {
        if (!backend_)
            throw py::value_error("the rig is not in use: enter it with 'with'");
        return *backend_;
    }

    std::string host_;
    std::shared_ptr<RigBackend> backend_;
};

}  // namespace

void defineTesting(py::module_& parent)
{
    auto m = parent.def_submodule("_testing", "Private: the module's own test rig. Not for use by scripts.");

    py::class_<Device>(m, "Device")
        .def_property_readonly("path", [](const Device& d) { return d.device->path(); })
        .def("writes",
             [](const Device& d) {
                 py::list writes;
                 for (const auto& report : d.device->writes())
                     writes.append(py::bytes(reinterpret_cast<const char*>(report.data()), report.size()));
                 return writes;
             })
        .def("queue_report",
             [](const Device& d, const py::bytes& report) {
                 const std::string bytes = report;
                 d.device->queueReport(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
             })
        .def("set_write_fails", [](const Device& d, bool fails) { d.device->setWriteFails(fails); })
        .def("set_writes_stall", [](const Device& d, bool stall) { d.device->setWritesStall(stall); })
        .def("set_open_error",
             [](const Device& d, std::optional<int> code) {
                 d.device->setOpenError(code ? std::optional(hid::osError(*code)) : std::nullopt);
             })
        .def("wait_for_writes",
             [](const Device& d, std::size_t count, double timeout) {
                 // The thread that is to write may need the interpreter lock, so it is given up
                 // for the wait.
                 py::gil_scoped_release released;
                 return d.device->waitForWrites(count, msOf(timeout));
             })
        .def("wait_until_taken",
             [](const Device& d, int count, double timeout) {
                 py::gil_scoped_release released;
                 return d.device->waitUntilTaken(count, msOf(timeout));
             })
        .def("unplug", [](const Device& d) { d.rig->devices.unplug(d.device); });

    // __exit__ accepts the exception details Python passes and returns None, so a failure inside
    // the block still reaches the test.
    py::class_<Rig>(m, "Rig")
        .def(py::init<std::string>(), py::arg("host") = "bench7")
        .def("__enter__",
             [](py::object self) {
                 self.cast<Rig&>().enter();
                 return self;
             })
        .def("__exit__", [](Rig& rig, const py::args&) { rig.exit(); })
        .def("plug", &Rig::plug, py::kw_only(), py::arg("vid") = 0x0838, py::arg("pid") = 0x0538,
             py::arg("product") = "Vantrel 16", py::arg("serial") = "", py::arg("port") = "",
             py::arg("output_length") = 65)
        .def("attach_board", &Rig::attachBoard, py::kw_only(), py::arg("outputs") = 0)
        .def("wait_for_opens", &Rig::waitForOpens, py::arg("count"), py::arg("timeout"));
}

}  // namespace vantrel16py

// A main window on a virtual backend, with the message boxes replaced by a recorder.
#pragma once

#include "core/protocol.h"
#include "core/virtual_backend.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/widgets/power_button.h"
#include "ui/widgets/user_led.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace testing {

using Bytes = std::vector<std::uint8_t>;

// The text is stored before onShow runs, so a hook already finds the new message in shown and can
// act while the window is still inside its showMessage() call.
struct RecordingSink final : board::MessageSink {
    QStringList shown;
    std::function<void()> onShow;
    void showMessage(const QString& text) override
    {
        shown << text;
        if (onShow)
            onShow();
    }
};

// The defaults are the board's own ids, so a test names only what differs. The serial derives from
// the product: two devices with the same product string share it.
inline hid::VirtualDevice::Identity device(const QString& product, std::uint16_t vid = 0x0838,
                                           std::uint16_t pid = 0x0538, std::size_t outputLength = 65)
{
    return {vid, pid, product.toStdString(), "SN-" + product.toStdString(), {65, outputLength, 0}, {}};
}

inline hid::VirtualDevice::Identity theBoard() { return device(QStringLiteral("Vantrel 16")); }

// Member order matters: the window holds on to messages, so messages is declared first and
// outlives it.
struct WindowRig {
    RecordingSink messages;
    std::unique_ptr<TVantrel_16> window;
    // Not owned: the window's controller owns the backend, so this pointer dangles once the window
    // is destroyed.
    hid::VirtualBackend* backend = nullptr;
    std::unique_ptr<QSignalSpy> rebuilds;

    // The raw pointer is taken before the move empties owned. The spy needs the window's link, so
    // it can only be made after the window.
    WindowRig()
    {
        window = std::make_unique<TVantrel_16>(messages);
        auto owned = std::make_unique<hid::VirtualBackend>();
        backend = owned.get();
        window->HidCtl->addBackend(std::move(owned));
        window->HidCtl->setReaderTiming({20, std::chrono::milliseconds(1000)});
        rebuilds = std::make_unique<QSignalSpy>(&window->link(), &board::DeviceLink::entriesChanged);
    }
    ~WindowRig()
    {
        // Destroys the window while the spy and the sink still exist; left to member order, the
        // spy would go first.
        window.reset();
    }

    // Plugs the devices in one burst and waits for the rebuild that follows.
    std::vector<std::shared_ptr<hid::VirtualDevice>> plug(const std::vector<hid::VirtualDevice::Identity>& ids)
    {
        // Read before plugging, so a rebuild that happens during plug() itself still counts. The
        // event loop runs only after the whole burst. A timeout merely warns and the devices are
        // returned anyway; an empty list would normally wait in vain.
        const auto before = rebuilds->count();
        std::vector<std::shared_ptr<hid::VirtualDevice>> plugged;
        for (const auto& id : ids)
            plugged.push_back(backend->plug(id));
        if (!QTest::qWaitFor([&] { return rebuilds->count() > before; }))
            qWarning("no rebuild followed the plug");
        return plugged;
    }
    void unplug(const std::shared_ptr<hid::VirtualDevice>& gone)
    {
        // Same order as in plug(): count first, then change. The caller's shared pointer keeps the
        // device readable after it is gone from the backend.
        const auto before = rebuilds->count();
        backend->unplug(gone);
        if (!QTest::qWaitFor([&] { return rebuilds->count() > before; }))
            qWarning("no rebuild followed the unplug");
    }

    // Waits until every command handed to a writer has been written or has failed.
    void settle() const
    {
        // Running out of time only warns, so the caller's comparison then fails on whatever did
        // arrive.
        if (!QTest::qWaitFor([&] { return window->HidCtl->writesInFlight() == 0; }))
            qWarning("commands are still waiting to be written");
    }
    // Settles first, since a command can be accepted before the device has received it. Failed
    // writes end the wait too but need not appear in the result.
    std::vector<Bytes> writes(const hid::VirtualDevice& device) const
    {
        settle();
        return device.writes();
    }
    QList<Bytes> commands(const hid::VirtualDevice& device) const;

    // Widgets are looked up by object name on each call; renaming one in the window makes the
    // lookup return null here.
    QListWidget* list() const { return window->findChild<QListWidget*>(QStringLiteral("DevListBox")); }
    QStringList entryTexts() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }
    // Channels count from 1, as in the object names: OutBtn1 is the first.
    ui::PowerButton* outBtn(int k) const
    {
        return window->findChild<ui::PowerButton*>(QStringLiteral("OutBtn%1").arg(k));
    }
    ui::UserLed* inLed(int k) const { return window->findChild<ui::UserLed*>(QStringLiteral("InLed%1").arg(k)); }
    QAbstractButton* button(const char* name) const
    {
        return window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // Which input lamps are lit, as channel numbers.
    QList<int> litLamps() const
    {
        // Ascending whatever order the lamps were lit in: lamps 9 and 1 give {1, 9}.
        QList<int> lit;
        for (int k = 1; k <= 16; ++k) {
            if (inLed(k)->isActive())
                lit << k;
        }
        return lit;
    }
};

// The first three bytes of each write, and whether the rest of it was zero.
inline QList<Bytes> WindowRig::commands(const hid::VirtualDevice& device) const
{
    QList<Bytes> result;
    for (const auto& write : writes(device)) {
        // The size test must come first, or begin() + 3 could pass the end. A 65-byte write of 3,
        // 128, 0 and 62 zeros becomes {3, 128, 0}; a write of exactly three bytes has an empty
        // tail, which counts as zero.
        if (write.size() < 3 || !std::all_of(write.begin() + 3, write.end(), [](auto b) { return b == 0; }))
            result << write;  // shows up in a comparison as the odd one out
        else
            result << Bytes(write.begin(), write.begin() + 3);
    }
    return result;
}

}  // namespace testing

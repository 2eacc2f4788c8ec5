/*
 * Drives the main window against virtual HID devices and checks which list entry gets selected,
 * what a click sends to the board, and how reports and errors reach lamps and messages. A test
 * builds a WindowRig, plugs devices so that the window rebuilds its list, acts through buttons or
 * SendCommand(), then reads back what the device recorded. Writes and reports are handled outside
 * the click or call that starts them, so many checks poll with QTRY_ macros. An output command
 * compares as three bytes: the command, the mask of outputs 9 to 16, then the mask of outputs 1 to
 * 8.
 */
#include "tests/support/window_rig.h"

#include <QTimer>

#include <cerrno>

using namespace testing;
using Identities = std::vector<hid::VirtualDevice::Identity>;

// QTest columns keep their values in a QVariant, so both types have to be declared as metatypes
// here, at global scope, before addColumn() and QFETCH name them.
Q_DECLARE_METATYPE(Identities)
Q_DECLARE_METATYPE(Bytes)

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before selectionRules() and then calls that slot once per row. A row gives
    // the plugged devices, the expected entry texts in the same order, the row to be selected (-1
    // for none) and the messages.
    void selectionRules_data()
    {
        QTest::addColumn<Identities>("devices");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("messages");

        const QString notFound = QStringLiteral("Устройство вывода не найдено");
        // The first device has the right product string but foreign IDs. The second has no product
        // string, so its entry falls back to the ID text, and that text matches. Row 1 must win
        // although row 0 comes first: the ID text is looked for before the product string.
        QTest::newRow("ID text wins over an earlier product match")
            << Identities{device("Vantrel 16", 0x1111, 0x2222), device("")}
            << QStringList{"Vantrel 16", "Device VID=0838 PID=0538"} << 1 << QStringList{};
        QTest::newRow("product string in other letter case")
            << Identities{device("Mouse", 0x046D, 0xC077), device("vantrel 16")} << QStringList{"Mouse", "vantrel 16"}
            << 1 << QStringList{};
        QTest::newRow("first of two boards") << Identities{theBoard(), theBoard()}
                                             << QStringList{"Vantrel 16", "Vantrel 16"} << 0 << QStringList{};
        // Devices are present but none matches, which is what brings up the message; with no
        // device at all it stays away, as noDevicesNoMessage() checks.
        QTest::newRow("no board: the message")
            << Identities{device("Keyboard", 0x04D9, 0x1603)} << QStringList{"Keyboard"} << -1
            << QStringList{notFound};
        // 0x00CF has to appear as 00CF: padded to four digits, letters in upper case. The IDs are
        // not the board's, so nothing is selected.
        QTest::newRow("IDs in upper-case four-digit hex")
            << Identities{device("", 0x1A2B, 0x00CF)} << QStringList{"Device VID=1A2B PID=00CF"} << -1
            << QStringList{notFound};
        // The entry merely starts with the board's product string. A prefix or substring
        // comparison would select it; the whole text has to be equal.
        QTest::newRow("whole-text match only")
            << Identities{device("Vantrel 16 Pro")} << QStringList{"Vantrel 16 Pro"} << -1 << QStringList{notFound};
    }
    void selectionRules()
    {
        QFETCH(Identities, devices);
        QFETCH(QStringList, texts);
        QFETCH(int, selected);
        QFETCH(QStringList, messages);
        WindowRig rig;
        rig.plug(devices);
        QCOMPARE(rig.entryTexts(), texts);
        // The visible row and the index that commands are steered by are compared separately,
        // because a list that looks right could still send to another device.
        QCOMPARE(rig.list()->currentRow(), selected);
        QCOMPARE(rig.window->link().selectedIndex(), selected);
        QCOMPARE(rig.messages.shown, messages);
    }

    void noDevicesNoMessage()
    {
        WindowRig rig;
        // wait() returns false when no rebuild was signalled within 200 ms. Starting with an empty
        // bus must not count as a rebuild that found no board.
        QVERIFY(!rig.rebuilds->wait(200));
        QVERIFY(rig.messages.shown.isEmpty());
        // With nothing selected the command is refused in the return value, without a message.
        QVERIFY(!SendCommand(board::cmdOutputsOn, 0, 1));
    }

    void entriesShowPathAndSerialAsTooltip()
    {
        WindowRig rig;
        rig.plug({theBoard()});
        const QString tip = rig.list()->item(0)->toolTip();
        QVERIFY(tip.contains(QStringLiteral("virtual:0")));
        QVERIFY(tip.contains(QStringLiteral("SN-Vantrel 16")));
    }

    void userSelectionSteersCommandsUntilTheNextRebuild()
    {
        WindowRig rig;
        // The board is second, so automatic selection gives row 1, and moving to row 0 afterwards
        // really changes the target.
        const auto devices = rig.plug({device("Other", 0x1234, 0x5678), theBoard()});
        QCOMPARE(rig.list()->currentRow(), 1);
        rig.list()->setCurrentRow(0);  // as a click on the first entry does
        QTest::mouseClick(rig.outBtn(1), Qt::LeftButton);
        QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{{2, 0, 1}}));
        QVERIFY(rig.writes(*devices[1]).empty());

        // Plugging any further device rebuilds the list. That discards the user's choice and
        // selects the board anew, still at row 1.
        rig.plug({device("Headset", 0x0D8C, 0x0014)});
        QCOMPARE(rig.list()->currentRow(), 1);  // the board again
        QTest::mouseClick(rig.outBtn(1), Qt::LeftButton);
        // Output 1 was switched on by the click before the rebuild and its toggle kept that state,
        // so this click switches it off: command 3 instead of 2, now sent to the board.
        QCOMPARE(rig.commands(*devices[1]), (QList<Bytes>{{3, 0, 1}}));
    }

    // In Qt's single-selection mode a Ctrl+click on the selected item deselects it. The window has
    // to suppress that, or commands would lose their target.
    void ctrlClickOnTheSelectedEntryKeepsIt()
    {
        WindowRig rig;
        const auto devices = rig.plug({device("Other", 0x1234, 0x5678), theBoard()});
        rig.window->show();
        // The entry rectangles used for the clicks come from the list's layout, so the window is
        // shown and exposed before they are asked for.
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        const QRect entry = rig.list()->visualItemRect(rig.list()->item(1));
        QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, Qt::ControlModifier, entry.center());
        QCOMPARE(rig.list()->selectedItems().size(), 1);
        QCOMPARE(rig.list()->currentRow(), 1);
        // The list may look selected while the link has lost its device, so a command is sent as
        // proof that the board is still the target.
        QTest::mouseClick(rig.outBtn(2), Qt::LeftButton);
        QCOMPARE(rig.commands(*devices[1]), (QList<Bytes>{{2, 0, 2}}));

        // Another entry can still be chosen, with or without Ctrl.
        const QRect other = rig.list()->visualItemRect(rig.list()->item(0));
        QTest::mouseClick(rig.list()->viewport(), Qt::LeftButton, Qt::ControlModifier, other.center());
        QCOMPARE(rig.list()->currentRow(), 0);
        QCOMPARE(rig.window->link().selectedIndex(), 0);
    }

    void aStalledBoardNeverStallsTheWindow()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        devices[0]->setWritesStall(true);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
        ticker.start(10);
        for (int k : {1, 2, 3})
            QTest::mouseClick(rig.outBtn(k), Qt::LeftButton);
        QCOMPARE(rig.outBtn(3)->text(), QStringLiteral("Вкл."));
        // Three commands were clicked but a single write is held: the others wait behind it, and
        // the toggles have changed their text without waiting for any of them.
        QTRY_COMPARE(devices[0]->stalledWrites(), 1);
        // The baseline is taken after the stall is confirmed, so the ticks counted from here on
        // fall within the held write.
        const int ticksBefore = ticks;
        QTRY_VERIFY(ticks > ticksBefore + 5);  // a UI timer keeps ticking while the board holds a write
        devices[0]->setWritesStall(false);
        // Once released, the commands arrive in click order with none lost or merged: masks 1, 2
        // and 4 for outputs 1, 2 and 3.
        QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{{2, 0, 1}, {2, 0, 2}, {2, 0, 4}}));
    }

    void unplugOrCloseWhileAWriteHangsNeitherWaitsNorCrashes()
    {
        WindowRig rig;
        // Two identical boards: the first is selected, and the second is there to take over when
        // the first is pulled out.
        auto devices = rig.plug({theBoard(), theBoard()});
        devices[0]->setWritesStall(true);
        QTest::mouseClick(rig.outBtn(1), Qt::LeftButton);
        QTest::mouseClick(rig.outBtn(2), Qt::LeftButton);
        // The write for output 1 now hangs in the device, and the command for output 2 is queued
        // behind it. The unplug has to cope with both.
        QTRY_COMPARE(devices[0]->stalledWrites(), 1);
        rig.unplug(devices[0]);  // the rebuild gives it back; the queued command is dropped
        QCOMPARE(rig.entryTexts(), QStringList{"Vantrel 16"});
        QTest::mouseClick(rig.outBtn(3), Qt::LeftButton);
        // The second board gets the command for output 3 alone (mask 4). The commands meant for
        // the first board must not move over to it.
        QCOMPARE(rig.commands(*devices[1]), (QList<Bytes>{{2, 0, 4}}));

        devices[1]->setWritesStall(true);
        QTest::mouseClick(rig.outBtn(4), Qt::LeftButton);
        QTRY_COMPARE(devices[1]->stalledWrites(), 1);
        // The stall is still on at this point, so a destructor that waited for the write to finish
        // would hang here. After the reset the window's widgets are gone and the rest of the test
        // looks at the devices only.
        rig.window.reset();  // closing the program: nothing waits for the board
        devices[1]->setWritesStall(false);
        // The handle may outlive the window while its write is held; it has to be closed in the
        // end, once the stall is lifted.
        QTRY_COMPARE(devices[1]->openHandles(), 0);
        QTRY_COMPARE(devices[0]->openHandles(), 0);
        // Neither the hanging write nor the queued one was ever recorded, and the stall on this
        // device was never lifted.
        QCOMPARE(devices[0]->writes().size(), std::size_t{0});
    }

    void aFailedLengthLookupRefusesOneCommandOnly()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        // One lookup fails and the next works. The refusal must not stick to the device, so the
        // second command goes out without a rebuild in between.
        devices[0]->failLengthLookups(1);
        QVERIFY(!SendCommand(board::cmdOutputsOn, 0, 1));
        QVERIFY(SendCommand(board::cmdOutputsOn, 0, 2));
        QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{{2, 0, 2}}));
    }

    void unpluggingTheBoardLeavesNothingSelected()
    {
        WindowRig rig;
        const auto devices = rig.plug({device("Keyboard", 0x04D9, 0x1603), theBoard()});
        rig.unplug(devices[1]);
        QCOMPARE(rig.entryTexts(), QStringList{"Keyboard"});
        // The remaining keyboard is not chosen as a substitute. The current row has to be -1, or
        // commands would go to a device that is not the board.
        QCOMPARE(rig.list()->currentRow(), -1);
        QCOMPARE(rig.messages.shown, QStringList{QStringLiteral("Устройство вывода не найдено")});
    }

    void toggleClicksSendTheirChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<Bytes>("on");
        for (int k = 1; k <= 16; ++k) {
            // The bit restarts at 0 for channel 9. Channel 8 gives mask 0x80 and {2, 0, 0x80};
            // channel 9 gives mask 0x01 and {2, 0x01, 0}; channel 16 gives {2, 0x80, 0}. The cast
            // also keeps the braced Bytes below free of a narrowing conversion, which would not
            // compile.
            const auto mask = std::uint8_t(1u << ((k - 1) % 8));
            QTest::addRow("OutBtn%d", k) << k << (k <= 8 ? Bytes{2, 0, mask} : Bytes{2, mask, 0});
        }
    }
    void toggleClicksSendTheirChannel()
    {
        QFETCH(int, channel);
        QFETCH(Bytes, on);
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        auto* toggle = rig.outBtn(channel);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isActive());
        QCOMPARE(toggle->text(), QStringLiteral("Вкл."));
        // The second press comes from the keyboard, to show that Space takes the same path as the
        // mouse: state, text and command all change.
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isActive());
        QCOMPARE(toggle->text(), QStringLiteral("Выкл."));
        // Switching off repeats the mask of switching on; just the command byte changes from 2 to
        // 3.
        Bytes off = on;
        off[0] = 3;
        QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{on, off}));
        // The write itself is 65 bytes long, although commands() yields just the three that
        // matter.
        QCOMPARE(rig.writes(*devices[0])[0].size(), std::size_t{65});
    }

    void togglesWorkWithoutADevice()
    {
        WindowRig rig;
        // The keyboard is listed but not selected, so the toggle changes on screen while nothing
        // may be written to the one device there is.
        rig.plug({device("Keyboard", 0x04D9, 0x1603)});
        QTest::mouseClick(rig.outBtn(7), Qt::LeftButton);
        QCOMPARE(rig.outBtn(7)->text(), QStringLiteral("Вкл."));
        QVERIFY(rig.writes(*rig.backend->devices()[0]).empty());
    }

    void tooShortOutputReportWritesNothing()
    {
        WindowRig rig;
        // The last argument makes the output report too short for a command. Nothing may be
        // written, not even a truncated command, but the toggle still flips.
        const auto devices = rig.plug({device("Vantrel 16", 0x0838, 0x0538, 2)});
        QVERIFY(!SendCommand(board::cmdOutputsOn, 0, 1));
        QTest::mouseClick(rig.outBtn(1), Qt::LeftButton);
        QCOMPARE(rig.outBtn(1)->text(), QStringLiteral("Вкл."));
        QVERIFY(rig.writes(*devices[0]).empty());
    }

    void failedWriteLeavesNoTraceAndTheNextOneGoesOut()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        devices[0]->setWriteFails(true);
        // True means the command was taken over for writing, not that it reached the board. The
        // final comparison holds {2, 0, 2} alone, so a failed command is not sent again later
        // either.
        QVERIFY(SendCommand(board::cmdOutputsOn, 0, 1));  // accepted for writing; the write fails later
        QVERIFY(rig.writes(*devices[0]).empty());
        devices[0]->setWriteFails(false);
        QVERIFY(SendCommand(board::cmdOutputsOn, 0, 2));
        QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{{2, 0, 2}}));
        QVERIFY(rig.messages.shown.isEmpty());
    }

    void resetSendsOneCommandAndTurnsEveryToggleOff()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        for (int k : {2, 9, 16})
            QTest::mouseClick(rig.outBtn(k), Qt::LeftButton);
        QTest::mouseClick(rig.button("ResetBtn"), Qt::LeftButton);
        const auto sent = rig.commands(*devices[0]);
        // Three switch-on commands and one reset. Turning the toggles off on screen must not send
        // a command for each of them.
        QCOMPARE(sent.size(), 4);
        QCOMPARE(sent.last(), (Bytes{4, 0, 77}));
        for (int k = 1; k <= 16; ++k) {
            QVERIFY(!rig.outBtn(k)->isActive());
            QCOMPARE(rig.outBtn(k)->text(), QStringLiteral("Выкл."));
        }
    }

    void readSwitchesReportedOutputsOnAndNeverOff()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        QTest::mouseClick(rig.button("ReadBtn"), Qt::LeftButton);  // nothing reported yet
        for (int k = 1; k <= 16; ++k)
            QVERIFY(!rig.outBtn(k)->isActive());

        // Output 5 is on by the user's click and its bit is clear in the report below. Reading
        // adds what is reported and leaves this toggle on.
        QTest::mouseClick(rig.outBtn(5), Qt::LeftButton);
        // The leading 1 is the report ID and is not stored. Payload bytes 0 and 1 belong to the
        // lamps, byte 2 holds outputs 9 to 16 and byte 3 outputs 1 to 8, so 0x80 is output 16 and
        // 0x01 is output 1.
        devices[0]->queueReport({1, 0x00, 0x00, 0x80, 0x01});  // outputs 16 and 1 on
        // ReadBtn works from the stored report, so the report has to have arrived before the
        // click.
        QTRY_COMPARE(rig.window->InReport[2], std::uint8_t(0x80));
        const auto writesBefore = rig.writes(*devices[0]).size();
        QTest::mouseClick(rig.button("ReadBtn"), Qt::LeftButton);
        for (int k = 1; k <= 16; ++k) {
            const bool on = k == 1 || k == 5 || k == 16;
            QCOMPARE(rig.outBtn(k)->isActive(), on);
            QCOMPARE(rig.outBtn(k)->text(), on ? QStringLiteral("Вкл.") : QStringLiteral("Выкл."));
        }
        // Toggles set by reading must not run their click path, which would send the board its own
        // state back as commands.
        QCOMPARE(rig.writes(*devices[0]).size(), writesBefore);
    }

    void statusReportsLightTheLamps_data()
    {
        QTest::addColumn<Bytes>("payload");
        QTest::addColumn<QList<int>>("lit");
        // Payload byte 0 carries lamps 9 to 16 and byte 1 lamps 1 to 8, lowest bit first: 0x01
        // lights lamp 9 and 0x80 lamp 8.
        QTest::newRow("9 and 8") << Bytes{0x01, 0x80} << QList<int>{8, 9};
        QTest::newRow("all") << Bytes{0xFF, 0xFF} << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // 0x81 lights lamps 9 and 16, 0x03 lamps 1 and 2. The two bytes after them concern the
        // outputs and light nothing.
        QTest::newRow("example") << Bytes{0x81, 0x03, 0x00, 0x10} << QList<int>{1, 2, 9, 16};
    }
    void statusReportsLightTheLamps()
    {
        QFETCH(Bytes, payload);
        QFETCH(QList<int>, lit);
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        // Every lamp is lit first, so the row's report has to switch lamps off as well as leave
        // the right ones on.
        devices[0]->queueReport({1, 0xFF, 0xFF});
        QTRY_COMPARE(rig.litLamps().size(), 16);
        Bytes report{7};  // any report ID is taken the same way
        report.insert(report.end(), payload.begin(), payload.end());
        devices[0]->queueReport(report);
        QTRY_COMPARE(rig.litLamps(), lit);
        devices[0]->queueReport({1, 0x00, 0x00});
        QTRY_COMPARE(rig.litLamps(), QList<int>{});
    }

    void shortAndLongPayloads()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        // 0x04 in byte 1 is lamp 3. The 0xAA behind it is there to show later that a shorter
        // report leaves the rest of the stored bytes alone.
        devices[0]->queueReport({1, 0x00, 0x04, 0xAA, 0xBB});
        QTRY_COMPARE(rig.litLamps(), QList<int>{3});
        // One payload byte replaces byte 0 only: 0x02 lights lamp 10, and lamp 3 stays lit from
        // the old byte 1.
        devices[0]->queueReport({1, 0x02});  // byte 1 stays from before
        QTRY_COMPARE(rig.litLamps(), (QList<int>{3, 10}));
        QCOMPARE(rig.window->InReport[2], std::uint8_t(0xAA));

        // One ID byte and 4096 payload bytes, more than InReport holds. The buffer is filled to
        // its end and the surplus dropped.
        Bytes longReport(4097, 0x5A);
        longReport[0] = 1;
        devices[0]->queueReport(longReport);
        QTRY_COMPARE(rig.window->InReport[68], std::uint8_t(0x5A));
        QVERIFY(std::all_of(rig.window->InReport.begin(), rig.window->InReport.end(), [](auto b) { return b == 0x5A; }));

        devices[0]->queueReport({1});  // an empty payload changes nothing
        // The empty report gives nothing to wait for, so a normal one follows it; lamp 1 alone
        // shows that reading went on.
        devices[0]->queueReport({1, 0x00, 0x01});
        QTRY_COMPARE(rig.litLamps(), QList<int>{1});
    }

    void reportsFromOtherDevicesAreIgnored()
    {
        WindowRig rig;
        const auto devices = rig.plug({device("Mouse", 0x046D, 0xC077), theBoard()});
        devices[0]->queueReport({1, 0xFF, 0xFF, 0xFF, 0xFF});
        devices[1]->queueReport({1, 0x00, 0x01});
        QTRY_COMPARE(rig.litLamps(), QList<int>{1});
        // Gives a report from the mouse time to arrive late, after the board's.
        QTest::qWait(50);
        QCOMPARE(rig.litLamps(), QList<int>{1});
        // The board's report has two payload bytes and cannot overwrite byte 2. Had the mouse's
        // report been taken first, its 0xFF would still be here.
        QCOMPARE(rig.window->InReport[2], std::uint8_t(0));
    }

    void aLastingReadFaultShowsOneMessage()
    {
        WindowRig rig;
        rig.window->HidCtl->setReaderTiming({20, std::chrono::milliseconds(10)});
        const auto devices = rig.plug({theBoard()});
        // The system text ends in a full stop and a line break; the message has to come without
        // them.
        const hid::OsError eio{EIO, "Input/output error.\r\n"};
        const QString message = QStringLiteral("READ ERROR: Input/output error");
        const auto readsBefore = devices[0]->readCalls();
        devices[0]->setReadFault(eio);
        QTRY_COMPARE(rig.messages.shown, QStringList{message});
        QTRY_VERIFY(devices[0]->readCalls() > readsBefore + 3);  // still retrying, quietly
        QCOMPARE(rig.messages.shown.size(), 1);

        // A good report ends the run of failures. Without one in between, the next error would
        // count as part of the same run and stay quiet.
        devices[0]->setReadFault(std::nullopt);
        devices[0]->queueReport({1, 0x00, 0x01});
        QTRY_COMPARE(rig.litLamps(), QList<int>{1});
        devices[0]->queueReadError(eio);  // a new run of failures is shown again
        QTRY_COMPARE(rig.messages.shown.size(), 2);

        devices[0]->setReadFault(eio);
        // The fault goes on from the error just shown with no good report between them, so no
        // third message may appear.
        QTest::qWait(100);
        QCOMPARE(rig.messages.shown.size(), 2);
        rig.plug({device("Keyboard", 0x04D9, 0x1603)});  // a rebuild starts afresh
        QTRY_COMPARE(rig.messages.shown.size(), 3);
        QCOMPARE(rig.messages.shown.last(), message);
        devices[0]->setReadFault(std::nullopt);
    }

    void theReadErrorMessageWaitsUntilTheHandOffHasReturned()
    {
        WindowRig rig;
        const auto devices = rig.plug({theBoard()});
        // Receivers run in the order they were connected: the window's handler first, then ours.
        // A message shown from inside the hand-off would come before ours has run.
        int handed = 0;
        int handedWhenShown = -1;
        // Context object for the connection. It is declared after the two counters and so
        // destroyed before them, which cuts the connection before the captured references go out
        // of scope.
        QObject scope;
        connect(rig.window->HidCtl, &hid::HidDeviceController::deviceDataError, &scope, [&] { ++handed; });
        rig.messages.onShow = [&] { handedWhenShown = handed; };
        devices[0]->queueReadError(hid::OsError{EIO, "Input/output error"});
        QTRY_COMPARE(rig.messages.shown.size(), 1);
        QCOMPARE(handedWhenShown, 1);
        // The callback refers to local variables that are destroyed before the rig, so it is taken
        // out while they still exist.
        rig.messages.onShow = {};
    }

    void accessDeniedToTheBoardIsExplainedOncePerRebuild()
    {
#ifdef _WIN32
        const QString denied = QStringLiteral(
            "Нет доступа к устройству: Windows не дал открыть плату. Возможно, её заняла другая программа; "
            "закройте её и переподключите плату.");
#else
        const QString denied =
            QStringLiteral("Нет доступа к устройству. Установите правило udev из пакета vantrel16 и переподключите плату.");
#endif
        WindowRig rig;
        hid::VirtualBackend& backend = *rig.backend;
        // Plugged through the backend instead of rig.plug(), so that the open errors are in place
        // before the rebuild tries to open the devices.
        const auto mouse = backend.plug(device("Mouse", 0x046D, 0xC077));
        mouse->setOpenError(hid::OsError{EACCES, "Permission denied"});  // other devices: silent
        const auto board = backend.plug(theBoard());
        board->setOpenError(hid::OsError{EACCES, "Permission denied"});
        QTRY_COMPARE(rig.messages.shown, QStringList{denied});
        QVERIFY(!SendCommand(board::cmdOutputsOn, 0, 1));  // still fails silently

        // An unrelated device is enough to rebuild the list. The board is tried again, still
        // refused, and explained a second time.
        rig.plug({device("Keyboard", 0x04D9, 0x1603)});
        QCOMPARE(rig.messages.shown, (QStringList{denied, denied}));

        board->setOpenError(std::nullopt);  // the rule is installed and the board replugged
        rig.plug({device("Headset", 0x0D8C, 0x0014)});
        QCOMPARE(rig.messages.shown.size(), 2);
        QVERIFY(SendCommand(board::cmdOutputsOn, 0, 1));
    }

#ifdef _WIN32
    // Windows refuses a second exclusive open as a sharing violation, not as a permission.
    void boardHeldByAnotherProgramIsExplained()
    {
        WindowRig rig;
        const auto board = rig.backend->plug(theBoard());
        // EBUSY leads to an explanation as EACCES does. The check looks for the phrase about
        // another program, which the Windows text in the test above contains too.
        board->setOpenError(hid::OsError{EBUSY, "The process cannot access the file because it is being used by another process."});
        QTRY_COMPARE(rig.messages.shown.size(), 1);
        QVERIFY(rig.messages.shown.front().contains(QStringLiteral("другая программа")));
    }
#endif

    void timerButtonOpensIndependentWindows()
    {
        WindowRig rig;
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(rig.button("TimerBtn"), Qt::LeftButton);
        // topLevelWidgets() covers the whole application, so the windows are told apart by object
        // name, and a Timer16 window left visible by another test would be counted as well.
        const auto windows = QApplication::topLevelWidgets();
        const auto timers = std::count_if(windows.begin(), windows.end(), [](QWidget* w) {
            return w->objectName() == QStringLiteral("Timer16") && w->isVisible();
        });
        QCOMPARE(timers, 3);
    }

    // Qt's default is to quit when the last visible window closes. Two timer windows are still
    // open here, so the main window has to end the program itself.
    void closingTheMainWindowEndsTheProgramWhileTimerWindowsAreOpen()
    {
        WindowRig rig;
        rig.window->show();
        QTest::mouseClick(rig.button("TimerBtn"), Qt::LeftButton);
        QTest::mouseClick(rig.button("TimerBtn"), Qt::LeftButton);
        bool watchdogFired = false;
        // The close is posted so that it happens inside exec(); a quit requested before the event
        // loop runs would have no effect.
        QTimer::singleShot(0, rig.window.get(), [&] { rig.window->close(); });
        // A timer of this function's own, so that it cannot fire into a later test.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, &watchdog, [&] {
            watchdogFired = true;
            QCoreApplication::quit();
        });
        watchdog.start(60000);
        QCoreApplication::exec();
        QVERIFY(!watchdogFired);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc has to be included
// after it; without that the meta-object would be missing at link time.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

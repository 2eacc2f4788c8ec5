// The baseline for start-up and memory: a bare Qt Widgets program with one empty window.
// With VANTREL_QUIT_WHEN_READY set it prints the time as soon as the window is shown and quits,
// as the program does once its device list is filled.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(391, 412);
    window.show();
    if (qEnvironmentVariableIsSet("VANTREL_QUIT_WHEN_READY")) {
        QTimer::singleShot(0, &app, [] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf("ready %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    return QApplication::exec();
}

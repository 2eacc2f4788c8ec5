#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vantrel 16"));
    window.resize(391, 412);
    window.show();
    return app.exec();
}

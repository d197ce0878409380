// The yardstick of cold_start.sh: the least a Qt Widgets program does before its user sees
// it (the application object, one window shown, one pass of the event loop).
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

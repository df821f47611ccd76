// The program entry.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Visella"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Visella"));
    window.resize(1024, 720);
    window.show();
    return app.exec();
}

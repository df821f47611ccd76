// Loaded into the built program with LD_PRELOAD by the plug-in mode test. Once
// the program's main window shows the plug-in mode's OK button, it presses the
// toolbar button whose action VISELLA_TEST_PRESS names ("OkButton",
// "CancelButton"), or closes the window ("close"), as a user would. It knows
// nothing of the program but the names of its widgets.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <QToolButton>

namespace {

void Press() {
    const QString what = QString::fromLocal8Bit(qgetenv("VISELLA_TEST_PRESS"));
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, what] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QMainWindow*>(top);
            if (!window || !window->isVisible() || !window->findChild<QAction*>("OkButton"))
                continue;
            timer->stop();
            if (what == QLatin1String("close")) {
                window->close();
                return;
            }
            for (QToolButton* button : window->findChildren<QToolButton*>())
                if (button->defaultAction() && button->defaultAction()->objectName() == what) {
                    button->click();
                    return;
                }
            return;
        }
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Press)

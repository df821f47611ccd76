#pragma once
// Shared by the shell's and the demonstrations' GUI tests: a fresh application
// object per test, with the settings file in a temporary configuration folder,
// and a real event loop for idle passes and posted calls.

#include "foundation/KvLocalizer.h"
#include "shell/KvForms.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

// Runs a real event loop (which goes idle, unlike QTest::qWait) for Ms milliseconds.
inline void RunEventLoop(int Ms) {
    QEventLoop loop;
    QTimer::singleShot(Ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Config.isValid());
        qputenv("XDG_CONFIG_HOME", Config.path().toLocal8Bit());
        // English captions, when that language file is there.
        SetUILanguage(1033);
        App = std::make_unique<TKvApplication>();
        App->Initialize();
    }
    void TearDown() override {
        App.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Frees the application (and every component) and makes a new one, as a
    // second start of the program.
    void Restart() {
        App.reset();
        App = std::make_unique<TKvApplication>();
        App->Initialize();
    }

    std::string SettingsFile() const { return App->SettingsFileName(); }

    QTemporaryDir Config;
    std::unique_ptr<TKvApplication> App;
};

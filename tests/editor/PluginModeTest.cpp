// Plug-in mode end to end: the built program is started, as the filter plug-in
// starts it, with an exchange file as its only argument, in a process of its
// own; a small library preloaded into it presses OK or Cancel or closes the
// window. The process's exit status and the exchange file tell the outcome.
#include "bridge/PhotoshopDataInfo.h"
#include "editor/EditorTestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

TEST(PluginModeTest, OkWritesThePictureBackAndCancelOrCloseLeaveTheFileWithStatus255) {
    const QString program = QStringLiteral(VISELLA_BIN_DIR "/Visella");
    const QString driver = QStringLiteral(VISELLA_BIN_DIR "/libvisella_plugin_driver.so");
    ASSERT_TRUE(QFileInfo::exists(program));
    ASSERT_TRUE(QFileInfo::exists(driver));
    struct Case {
        const char* Press;
        int Status;
        bool Written;
    } cases[] = {{"OkButton", 0, true}, {"CancelButton", 255, false}, {"close", 255, false}};
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string exchange = folder.filePath("exchange.tmp").toStdString();
        // Four planes, rows padded, the filtered area away from the corner.
        const std::vector<uint8_t> before = ExchangeFile(5, 3, 4, 24, 7, 9);
        WriteBytes(exchange, before);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", folder.path());
        env.insert("XDG_CONFIG_HOME", folder.path());
        env.insert("LD_PRELOAD", driver);
        env.insert("VISELLA_TEST_PRESS", c.Press);
        // The sanitizer's runtime need not come first: the driver is preloaded.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {QString::fromStdString(exchange)});
        ASSERT_TRUE(process.waitForStarted(30000)) << c.Press;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            FAIL() << c.Press << ": the program did not end";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.Press;
        EXPECT_EQ(process.exitCode(), c.Status) << c.Press;

        const std::vector<uint8_t> after = ReadBytes(exchange);
        if (!c.Written) {
            EXPECT_EQ(after, before) << c.Press;
            continue;
        }
        TPhotoshopDataInfo info;
        ASSERT_TRUE(DecodeExchangeHeader(after.data(), after.size(), info));
        EXPECT_EQ(info.ImageMode, 3);
        EXPECT_EQ(info.Left, 0);
        EXPECT_EQ(info.Top, 0);
        EXPECT_EQ(info.Width, 5);
        EXPECT_EQ(info.Height, 3);
        EXPECT_EQ(info.RowBytes, 16);
        EXPECT_EQ(info.Planes, 3);
        ASSERT_EQ(after.size(), 36u + 16u * 3u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const TKvPixel p = PatternPixel(x, y, 1);
                const uint8_t* at = &after[36 + static_cast<std::size_t>(y) * 16 + x * 3];
                EXPECT_EQ(at[0], p.R) << x << "," << y;
                EXPECT_EQ(at[1], p.G) << x << "," << y;
                EXPECT_EQ(at[2], p.B) << x << "," << y;
            }
    }
}

} // namespace

// The demonstrations shipped in data/Images: each script found there plays to
// its end on the whole program (offscreen, real view and tools) in English
// and in Russian, on a clock running faster than the wall clock, without an
// error, leaving no edit open, no button held and every file of the folder as
// it was; what the tool is for shows in the picture. And the files
// themselves: every text a balloon names is there in both languages, every
// picture a script names exists, every picture is used and its source told.
#include "tools/retouch/DrawToolTestSupport.h"

#include "demo/KvDemoPlayback.h"
#include "demo/KvDemoScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace {

const QString ImagesFolder = QStringLiteral(VISELLA_SOURCE_DIR "/data/Images/");
// With VISELLA_SHOTS naming a folder (and a real X server), the demonstrations
// play at their own speed and the screen is saved there twice a second, as
// <script>-<language>-<n>.png, for a look by eye.
const char* const ShotsFolder = std::getenv("VISELLA_SHOTS");
// Otherwise the playback's clock runs this many times faster than the wall clock.
const int Speed = ShotsFolder ? 1 : 20;

std::vector<std::string> ShippedScripts() {
    std::vector<std::string> names;
    for (const QString& name :
         QDir(ImagesFolder).entryList({QStringLiteral("*.dsc")}, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

TKvDemoScript LoadScript(const std::string& Name) {
    TKvDemoScript script;
    std::string error;
    EXPECT_TRUE(
        script.LoadFromFile((ImagesFolder + QString::fromStdString(Name)).toStdString(), error))
        << Name << ": " << error;
    return script;
}

// The value of Key in section Name, written there (no fallback to another language).
bool HasValue(const TKvDemoScript& Script, const std::string& Section, const std::string& Key) {
    const int index = Script.IndexOfSection(Section);
    if (index < 0)
        return false;
    for (const std::string& line : Script.Sections()[index].Lines)
        if (line.rfind(Key + "=", 0) == 0 && line.size() > Key.size() + 1)
            return true;
    return false;
}

// Every file of the folder with a digest of its bytes.
std::map<std::string, std::string> FolderDigests() {
    std::map<std::string, std::string> digests;
    for (const QString& name : QDir(ImagesFolder).entryList(QDir::Files)) {
        QFile file(ImagesFolder + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        digests[name.toStdString()] =
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                .toHex()
                .toStdString();
    }
    return digests;
}

void SavePicture(const TKvPixels& Pixels, const QString& FileName) {
    QImage image(Pixels.Width, Pixels.Height, QImage::Format_RGB888);
    for (int y = 0; y < Pixels.Height; ++y)
        for (int x = 0; x < Pixels.Width; ++x) {
            const TKvPixel c = PixelAt(Pixels, x, y);
            image.setPixel(x, y, qRgb(c.R, c.G, c.B));
        }
    image.save(FileName);
}

// What a demonstration leaves in the picture: its size, and whether it differs
// from the picture opened (compared at the same size only).
struct TOutcome {
    int Width = 0, Height = 0; // 0: the opened picture's size
    bool Changed = true;
    // The mean brightness and its spread grow by at least this much.
    double Brighter = 0;
};

// The mean of 0.299 R + 0.587 G + 0.114 B over the picture and its standard deviation.
std::pair<double, double> MeanAndSpread(const TKvPixels& P) {
    double sum = 0, squares = 0;
    for (int y = 0; y < P.Height; ++y)
        for (int x = 0; x < P.Width; ++x) {
            const TKvPixel c = PixelAt(P, x, y);
            const double v = 0.299 * c.R + 0.587 * c.G + 0.114 * c.B;
            sum += v;
            squares += v * v;
        }
    const double n = double(P.Width) * P.Height;
    const double mean = sum / n;
    return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

const std::map<std::string, TOutcome> Outcomes = {
    {"4.dsc", {0, 0, true, 15}},    // the automatic correction kept
    {"5.dsc", {768, 520, false}},   // turned upright and flipped twice: the original turns too
    {"6.dsc", {384, 384, false}},   // halved, the original too
    {"7.dsc", {390, 450, false}},   // head and shoulders, the original too
    {"opening.dsc", {0, 0, false}}, // looks only
};

class DemoContentTest : public DrawToolTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        DrawToolTest::SetUp();
        if (HasFatalFailure())
            return;
        GraphicsEditor->ImagesFolder = ImagesFolder.toStdString();
        DemonstrationModule->DemosFolder = ImagesFolder.toStdString();
        Clock.start();
        Playback.Clock = [this] { return Clock.elapsed() * Speed; };
        Playback.OnError = [this](const std::string& Message, bool&, const std::string& Line,
                                  int Number) {
            Errors.push_back("line " + std::to_string(Number + 1) + " (" + Line + "): " + Message);
        };
        Playback.OnFinished = [this] { ++Finished; };
    }

    // Plays Script to its end in language LangId; false when it did not end.
    bool Play(const TKvDemoScript& Script, uint16_t LangId) {
        SetUILanguage(LangId);
        Errors.clear();
        Finished = 0;
        Playback.SetScript(Script);
        if (!Playback.Play(0))
            return false;
        QTimer shots;
        int shot = 0;
        if (ShotsFolder) {
            const QString prefix =
                QString::fromLocal8Bit(ShotsFolder) + QLatin1Char('/') +
                QString::fromStdString(GetParam()).section(QLatin1Char('.'), 0, 0) +
                QLatin1Char('-') + QString::number(LangId) + QLatin1Char('-');
            QObject::connect(&shots, &QTimer::timeout, [&shot, prefix] {
                QGuiApplication::primaryScreen()->grabWindow(0).save(
                    prefix + QStringLiteral("%1.png").arg(shot++, 3, 10, QLatin1Char('0')));
            });
            shots.start(500);
        }
        // A real event loop, which goes idle: the controls follow the
        // program's state as they do for the user (QTest's waits never idle).
        QElapsedTimer waited;
        waited.start();
        while (Playback.IsPlaying() && waited.elapsed() < 60000 * (Speed == 1 ? 2 : 1))
            RunEventLoop(20);
        return !Playback.IsPlaying();
    }

    QElapsedTimer Clock;
    TKvDemoPlayback Playback;
    std::vector<std::string> Errors;
    int Finished = 0;
};

TEST_P(DemoContentTest, PlaysToItsEndInEveryLanguage) {
    const std::string name = GetParam();
    const TKvDemoScript script = LoadScript(name);
    const std::map<std::string, std::string> before = FolderDigests();
    const auto outcome = Outcomes.find(name);
    for (const uint16_t language : {uint16_t(1033), uint16_t(1049)}) {
        SCOPED_TRACE(name + " in " + std::to_string(language));
        ASSERT_TRUE(Play(script, language)) << "still playing after a minute";
        EXPECT_EQ(Finished, 1);
        for (const std::string& error : Errors)
            ADD_FAILURE() << error;
        EXPECT_FALSE(Playback.LeftButtonHeld);
        TKvGraphicsDocument* document = Document();
        ASSERT_NE(document, nullptr) << "a demonstration opens its picture";
        EXPECT_TRUE(document->DemoDocument);
        EXPECT_FALSE(document->InOperation()) << "an edit left open";
        EXPECT_FALSE(Editor().ToolLock) << "a tool left holding the others";

        // The tool did what it is for: the picture differs from the original
        // picture the document keeps (which the geometry tools keep in step).
        const TKvPixelBuffer played = Current();
        if (ShotsFolder) // the picture itself, as the demonstration left it
            SavePicture(played, QString::fromLocal8Bit(ShotsFolder) + QLatin1Char('/') +
                                    QString::fromStdString(name).section(QLatin1Char('.'), 0, 0) +
                                    QLatin1Char('-') + QString::number(language) +
                                    QStringLiteral("-picture.png"));
        const TKvPixels original = document->OriginalPixels();
        const TOutcome expected = outcome == Outcomes.end() ? TOutcome{} : outcome->second;
        if (expected.Width > 0) {
            // Within the rounding of picture points to the screen at the view's zoom.
            EXPECT_NEAR(played.Width, expected.Width, 3);
            EXPECT_NEAR(played.Height, expected.Height, 3);
        }
        ASSERT_EQ(played.Width, original.Width);
        ASSERT_EQ(played.Height, original.Height);
        int changed = 0;
        for (int y = 0; y < played.Height; ++y)
            for (int x = 0; x < played.Width; ++x) {
                const TKvPixel p = PixelAt(played, x, y), o = PixelAt(original, x, y);
                changed += std::abs(p.R - o.R) + std::abs(p.G - o.G) + std::abs(p.B - o.B) > 12;
            }
        if (expected.Brighter > 0) {
            const auto [mean, spread] = MeanAndSpread(played);
            const auto [mean0, spread0] = MeanAndSpread(original);
            EXPECT_GT(mean - mean0, expected.Brighter);
            EXPECT_GT(spread - spread0, expected.Brighter);
        }
        if (expected.Changed)
            EXPECT_GT(changed, 80) << "the picture shows what the tool did";
        else
            EXPECT_EQ(changed, 0) << "nothing was meant to change";

        // The next language starts from a closed picture, as a start from the
        // demonstrations window does.
        Editor().CloseCommand();
        Idle();
        ASSERT_EQ(Document(), nullptr);
    }
    EXPECT_EQ(FolderDigests(), before) << "a demonstration wrote into its own folder";
}

INSTANTIATE_TEST_SUITE_P(Shipped, DemoContentTest, ::testing::ValuesIn(ShippedScripts()),
                         [](const ::testing::TestParamInfo<std::string>& Info) {
                             std::string name = Info.param.substr(0, Info.param.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return "dsc_" + name;
                         });

// Twelve demonstrations: one for each tool, opening and saving, and comparing
// with the original. Each names its picture, which exists, and a title and
// every balloon's text in English and in Russian, as UTF-8 with its mark.
TEST(DemoContentFiles, EveryTextAndPictureIsThere) {
    const std::vector<std::string> names = ShippedScripts();
    EXPECT_EQ(names.size(), 12u);
    std::set<std::string> pictures;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TKvDemoScript script = LoadScript(name);
        EXPECT_TRUE(script.Utf8 && script.ByteOrderMark);
        const std::string image = script.InfoValue("Image");
        EXPECT_FALSE(image.empty());
        EXPECT_TRUE(QFile::exists(ImagesFolder + QString::fromStdString(image))) << image;
        pictures.insert(image);
        EXPECT_FALSE(script.InfoValue("Title").empty());
        int messages = 0;
        for (int i = 0; i < script.LineCount(); ++i) {
            const TKvDemoScriptLine line = ParseDemoLine(script.LineText(i));
            if (line.Word == "IMAGEOPEN") {
                TKvDemoScriptParams params;
                std::string error;
                ASSERT_TRUE(ParseDemoArguments(line.Arguments, params, error)) << error;
                EXPECT_TRUE(
                    QFile::exists(ImagesFolder + QString::fromStdString(DemoParamText(params, 0))))
                    << script.LineText(i);
            }
            if (line.Word != "MESSAGE")
                continue;
            ++messages;
            TKvDemoScriptParams params;
            std::string error;
            ASSERT_TRUE(ParseDemoArguments(line.Arguments, params, error)) << error;
            const std::string text = DemoParamText(params, 0);
            ASSERT_EQ(text.rfind('%', 0), 0u) << "a balloon's text belongs in the language "
                                                 "sections: "
                                              << script.LineText(i);
            for (const char* language : {"1033", "1049"})
                EXPECT_TRUE(HasValue(script, language, text.substr(1)))
                    << text << " in " << language;
        }
        EXPECT_GE(messages, 4) << "balloons explain each step";
        for (const char* language : {"1033", "1049"})
            EXPECT_TRUE(HasValue(script, language, "Title")) << language;
    }
    // Every picture of the folder belongs to a demonstration, and its source
    // and licence are written down.
    QFile sources(ImagesFolder + QStringLiteral("SOURCES"));
    ASSERT_TRUE(sources.open(QIODevice::ReadOnly));
    const QByteArray told = sources.readAll();
    for (const QString& picture : QDir(ImagesFolder).entryList({QStringLiteral("*.jpg")})) {
        EXPECT_TRUE(told.contains(picture.toUtf8())) << picture.toStdString();
        const std::string used = picture.toStdString();
        bool opened = pictures.count(used) > 0;
        for (const std::string& name : names) {
            const TKvDemoScript script = LoadScript(name);
            for (int i = 0; i < script.LineCount() && !opened; ++i)
                opened = script.LineText(i).find('"' + used + '"') != std::string::npos;
        }
        EXPECT_TRUE(opened) << used << " is used by no demonstration";
    }
}

} // namespace

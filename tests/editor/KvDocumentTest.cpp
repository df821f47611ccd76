/*
 * Tests TKvDocument and the format helpers against fakes that log every call, so each test can
 * compare the exact order of calls. TFakeHost hands out its own TFakeFormats and TFakeView. When
 * the host's Owned holds the document, RemoveDocument frees it, as the editor does. Tests that
 * close a document therefore create it with new, give it to Owned, and afterwards check only that
 * Owned is null, never touching the freed document. The last tests cover IndexOfId,
 * MakeDialogFilter and ApplyDefaultExt without a document.
 */
#include "editor/KvDocument.h"
#include "foundation/KvLocalizer.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Formats that succeed or fail as told and remember what they were asked.
class TFakeFormats : public TKvDocumentFormats {
public:
    // Decides the result of both Load and Save; a failing Load leaves Format untouched, so the
    // document's old format can survive a failed Open.
    bool Succeed = true;
    // Equals the PNG row's id, so a successful Open sets FileFormat to 2.
    int32_t LoadedFormat = 2;
    std::vector<std::string> Calls;

    int Count() const override { return 2; }
    // The ids 0 and 2 differ from the indexes 0 and 1, which lets IndexOfId show that it maps an
    // id to an index: id 2 gives 1, an unknown id gives -1.
    const TKvFileFormatInfo* Items(int Index) const override {
        static const TKvFileFormatInfo rows[] = {{0, "JPEG", "*.jpg;*.jpeg", ".jpg"},
                                                 {2, "PNG", "*.png", ".png"}};
        return Index >= 0 && Index < 2 ? &rows[Index] : nullptr;
    }
    void GetSaveFormats(TKvFileFormatArray& Formats) const override { Formats.clear(); }
    void GetOpenFormats(TKvFileFormatArray& Formats) const override { Formats.clear(); }
    bool Load(TKvDocument&, const std::string& FileName, int32_t& Format) override {
        Calls.push_back("load " + FileName);
        if (Succeed)
            Format = LoadedFormat;
        return Succeed;
    }
    // The log keeps the name and the format number, so a later Save can be checked to reuse what
    // SaveAs set, e.g. "save /out/a.tif 1".
    bool Save(TKvDocument&, const std::string& FileName, int32_t Format) override {
        Calls.push_back("save " + FileName + " " + std::to_string(Format));
        return Succeed;
    }
};

// Maps rectangles unchanged and counts how often a document reports being freed.
class TFakeView : public IKvDocumentView {
public:
    int Destroyed = 0;
    TKvRect LogicalToDeviceRect(const TKvRect& Rect) const override { return Rect; }
    void InvalidateDeviceRect(const TKvRect&) override {}
    void PictureBoundsChanged(const TKvRect&) override {}
    void DocumentDestroyed(TKvDocument&) override { ++Destroyed; }
};

// The editor as a document sees it; every call is logged in order.
class TFakeHost : public IKvDocumentHost {
public:
    TFakeFormats Formats;
    TFakeView View;
    // By default the host refuses: the user cancels and the Save As dialog fails, unless a test
    // sets otherwise.
    TKvSaveAnswer Answer = TKvSaveAnswer::Cancel;
    bool SaveAsResult = false;
    std::vector<std::string> Log;
    // Set when RemoveDocument should free the document, as the editor does.
    std::unique_ptr<TKvDocument> Owned;

    TKvDocumentFormats* GetFormats() override { return &Formats; }
    IKvDocumentView* CreateView(TKvDocument&) override {
        Log.push_back("view");
        return &View;
    }
    TKvSaveAnswer AskSave(const std::string& Name) override {
        Log.push_back("ask " + Name);
        return Answer;
    }
    bool SaveAsDialog(TKvDocument&) override {
        Log.push_back("saveas");
        return SaveAsResult;
    }
    void UpdateCaption() override { Log.push_back("caption"); }
    // Only a document held in Owned is freed here; a document on the stack is just logged.
    void RemoveDocument(TKvDocument& Document) override {
        Log.push_back("remove");
        if (Owned.get() == &Document)
            Owned.reset();
    }
};

// Each entry carries the observer's name, so the order across observers shows in the shared log.
class TLoggingObserver : public IKvDocumentObserver {
public:
    TLoggingObserver(std::vector<std::string>& Log, std::string Name)
        : FLog(Log), FName(std::move(Name)) {}
    void DocumentLoaded(TKvDocument&) override { FLog.push_back("loaded " + FName); }
    void DocumentClosing(TKvDocument&) override { FLog.push_back("closing " + FName); }

private:
    std::vector<std::string>& FLog;
    std::string FName;
};

TEST(Document, ObserversHearLoadAndCloseInReverseOrderOfAdding) {
    TFakeHost host;
    auto* document = new TKvDocument(&host);
    host.Owned.reset(document);
    TLoggingObserver a(host.Log, "a"), b(host.Log, "b"), c(host.Log, "c");
    document->AddObserver(&a);
    document->AddObserver(&b);
    document->AddObserver(&a); // already there: not added twice
    document->AddObserver(&c);
    document->RemoveObserver(&c);
    ASSERT_TRUE(document->Open("/pictures/face.png"));
    ASSERT_TRUE(document->CloseQuery());
    // Observers hear in reverse order of adding (b before a). The repeated add of a leaves one
    // entry, and c, removed, hears nothing. Removal comes before the caption update.
    EXPECT_EQ(host.Log, (std::vector<std::string>{"loaded b", "loaded a", "closing b", "closing a",
                                                  "remove", "caption"}));
    // The unchanged document closed without a question, and RemoveDocument freed it.
    EXPECT_EQ(host.Owned, nullptr);
}

TEST(Document, OpenSetsNameAndFormatOnlyOnSuccess) {
    TFakeHost host;
    TKvDocument document(&host);
    document.FileName = "/old.jpg";
    document.FileFormat = 0;
    document.Saved = false;
    host.Formats.Succeed = false;
    // A failed Open keeps the old name, format and Saved flag.
    EXPECT_FALSE(document.Open("/new.png"));
    EXPECT_EQ(document.FileName, "/old.jpg");
    EXPECT_EQ(document.FileFormat, 0);
    EXPECT_FALSE(document.Saved);

    host.Formats.Succeed = true;
    EXPECT_TRUE(document.Open("/new.png"));
    EXPECT_EQ(document.FileName, "/new.png");
    EXPECT_EQ(document.FileFormat, 2);
    EXPECT_TRUE(document.Saved);
}

TEST(Document, SaveAsTakesTheNewNameAndFormatAndRefreshesTheCaption) {
    TFakeHost host;
    TKvDocument document(&host);
    // An empty FileName makes Save fail before any format is asked.
    EXPECT_FALSE(document.Save()) << "no file name yet";
    EXPECT_TRUE(host.Formats.Calls.empty());

    document.Saved = false;
    host.Formats.Succeed = false;
    // Id 1 is not a row of the fake, yet SaveAs passes it to the formats as given.
    EXPECT_FALSE(document.SaveAs("/out/a.tif", 1));
    EXPECT_FALSE(document.Saved);
    EXPECT_EQ(document.FileName, "");

    host.Formats.Succeed = true;
    EXPECT_TRUE(document.SaveAs("/out/a.tif", 1));
    EXPECT_TRUE(document.Saved);
    EXPECT_EQ(document.FileName, "/out/a.tif");
    EXPECT_EQ(document.FileFormat, 1);
    // Only the successful SaveAs refreshed the caption; the failed one logged nothing.
    EXPECT_EQ(host.Log, std::vector<std::string>{"caption"});

    document.Saved = false;
    EXPECT_TRUE(document.Save());
    EXPECT_EQ(host.Formats.Calls.back(), "save /out/a.tif 1");
}

TEST(Document, WithoutAHostNothingLoadsOrSaves) {
    TKvDocument document;
    EXPECT_FALSE(document.Open("/x.jpg"));
    EXPECT_FALSE(document.SaveAs("/x.jpg", 0));
    EXPECT_EQ(document.GetView(), nullptr);
    document.Saved = false;
    // Without a host there is no one to ask, so a changed document refuses to close.
    EXPECT_FALSE(document.CloseQuery()) << "a changed document cannot close unasked";
}

struct TCloseCase {
    const char* Name;
    bool Saved;
    bool Demo;
    TKvSaveAnswer Answer;
    bool SaveAsResult;
    // The expected result of CloseQuery; Log lists the host calls expected in order.
    bool Closes;
    std::vector<std::string> Log;
};

class DocumentCloseQuery : public ::testing::TestWithParam<TCloseCase> {};

TEST_P(DocumentCloseQuery, AsksOnlyWhenChangedAndClosesAsAnswered) {
    const TCloseCase& c = GetParam();
    TFakeHost host;
    host.Answer = c.Answer;
    host.SaveAsResult = c.SaveAsResult;
    // Owned becomes null exactly when the document closed, which the last check compares with
    // Closes.
    auto* document = new TKvDocument(&host);
    host.Owned.reset(document);
    document->FileName = "/pictures/face.jpg";
    document->Saved = c.Saved;
    document->DemoDocument = c.Demo;
    EXPECT_EQ(document->CloseQuery(), c.Closes);
    EXPECT_EQ(host.Log, c.Log);
    EXPECT_EQ(host.Owned == nullptr, c.Closes);
}

const std::vector<std::string> Closed = {"remove", "caption"};

// Unchanged and demo documents close without a question. For a changed one, No closes, Cancel
// keeps it open, and Yes closes only when the Save As dialog reports success. The question names
// the display name "face.jpg", not the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentCloseQuery,
    ::testing::Values(
        TCloseCase{"Unchanged", true, false, TKvSaveAnswer::Cancel, false, true, Closed},
        TCloseCase{"DemoChanged", false, true, TKvSaveAnswer::Cancel, false, true, Closed},
        TCloseCase{"ChangedNo",
                   false,
                   false,
                   TKvSaveAnswer::No,
                   false,
                   true,
                   {"ask face.jpg", "remove", "caption"}},
        TCloseCase{
            "ChangedCancel", false, false, TKvSaveAnswer::Cancel, false, false, {"ask face.jpg"}},
        TCloseCase{"ChangedYesSaved",
                   false,
                   false,
                   TKvSaveAnswer::Yes,
                   true,
                   true,
                   {"ask face.jpg", "saveas", "remove", "caption"}},
        TCloseCase{"ChangedYesNotSaved",
                   false,
                   false,
                   TKvSaveAnswer::Yes,
                   false,
                   false,
                   {"ask face.jpg", "saveas"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Document, TheViewIsMadeOnceAndForgottenWhenItGoes) {
    TFakeHost host;
    {
        TKvDocument document(&host);
        // View() only reports the current view; GetView asks the host the first time and then
        // reuses it, so the log holds a single "view".
        EXPECT_EQ(document.View(), nullptr);
        EXPECT_EQ(document.GetView(), &host.View);
        EXPECT_EQ(document.GetView(), &host.View);
        EXPECT_EQ(host.Log, std::vector<std::string>{"view"});
    }
    // Leaving the scope frees the document, which tells its view exactly once.
    EXPECT_EQ(host.View.Destroyed, 1) << "the view hears that its document is freed";

    TKvDocument document(&host);
    document.GetView();
    // After ViewDestroyed the document forgets the view, so View() is null.
    document.ViewDestroyed(&host.View);
    EXPECT_EQ(document.View(), nullptr);
}

TEST(Document, DisplayNameIsTheFileNameWithoutFolder) {
    TKvDocument document;
    // With no file name the localized text 74 is shown. Otherwise the last part of the path is
    // shown with all its dots, as in "portrait.v2.jpg".
    EXPECT_EQ(document.DisplayName(), LocalText(74, "Untitled"));
    EXPECT_FALSE(document.DisplayName().empty());
    document.FileName = "/home/anna/Pictures/portrait.v2.jpg";
    EXPECT_EQ(document.DisplayName(), "portrait.v2.jpg");
    document.FileName = "plain.png";
    EXPECT_EQ(document.DisplayName(), "plain.png");
}

TEST(FileFormats, DialogFilterAndIndexOfId) {
    TFakeFormats formats;
    EXPECT_EQ(formats.IndexOfId(2), 1);
    EXPECT_EQ(formats.IndexOfId(7), -1);
    std::unique_ptr<TKvFileInfo> info;
    // GetFileInfo is not overridden by the fake, so this is the base behaviour for "/x".
    EXPECT_FALSE(formats.GetFileInfo("/x", info));
    // Each format gives "name (masks)|masks", and the pairs are joined by '|'; an empty list gives
    // an empty string.
    EXPECT_EQ(MakeDialogFilter({{0, "JPEG", "*.jpg;*.jpeg", ".jpg"}, {2, "PNG", "*.png", ".png"}}),
              "JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG (*.png)|*.png");
    EXPECT_EQ(MakeDialogFilter({}), "");
}

// A name that ends in any extension of the chosen format, in any letter case,
// keeps it; any other gets the format's default extension.
TEST(FileFormats, DefaultExtensionIsAppendedUnlessTheNameHasOneOfTheFormat) {
    // Masks are separated by ';'; the last field is the extension appended when none of them
    // matches.
    const TKvFileFormatInfo jpeg{0, "JPEG", "*.jpg;*.jpeg;*.jpe;*.jfif", ".jpg"};
    const TKvFileFormatInfo tiff{1, "TIFF", "*.tif;*.tiff", ".tif"};
    const struct {
        const TKvFileFormatInfo& Format;
        const char* In;
        const char* Out;
    } cases[] = {
        {jpeg, "photo.jpeg", "photo.jpeg"},     {jpeg, "photo.JPEG", "photo.JPEG"},
        {jpeg, "photo.JPG", "photo.JPG"},       {jpeg, "photo.jpe", "photo.jpe"},
        {jpeg, "photo.Jfif", "photo.Jfif"},     {jpeg, "photo", "photo.jpg"},
        {jpeg, "photo.", "photo..jpg"},         {jpeg, "/a.jpeg/photo", "/a.jpeg/photo.jpg"},
        {jpeg, "/tmp/x.png", "/tmp/x.png.jpg"}, {jpeg, "x.jp", "x.jp.jpg"},
        {jpeg, "x.jpegs", "x.jpegs.jpg"},       {tiff, "scan.TIFF", "scan.TIFF"},
        {tiff, "scan.tif", "scan.tif"},         {tiff, "scan.jpeg", "scan.jpeg.tif"},
    };
    // Traced: "photo." ends in an empty extension, matches no mask, and becomes "photo..jpg".
    // "/a.jpeg/photo" gets ".jpg" because only the file part counts. "x.jpegs" matches no mask
    // whole and gets ".jpg".
    for (const auto& c : cases)
        EXPECT_EQ(ApplyDefaultExt(c.In, c.Format), c.Out) << c.In;
}

} // namespace

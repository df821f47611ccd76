// The tool framework on the real program: a small tool that paints a red
// square where the mouse goes down (its operation stays open until something
// ends it), its controls on the view, the edit-operation protocol, who may use
// a tool, the standard states of buttons and frames, plug-in availability,
// demonstrations, and the hand tool.
#include "editor/EditorTestSupport.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsTool.h"
#include "editor/KvScrollTool.h"
#include "shell/KvToolPanel.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

const TKvPixel Red = MakePixel(255, 0, 0);

class TSquareFrame : public TKvFrame {
public:
    explicit TSquareFrame(QWidget* Parent) : TKvFrame(Parent), Box(new QCheckBox(this)) {}
    QCheckBox* Box;
};

class TSquareTool;

class TSquareControl : public TKvGraphicsToolControl {
public:
    using TKvGraphicsToolControl::TKvGraphicsToolControl;
    bool MouseDown(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) override;
    bool MouseEnter_ = false;
    void MouseEnter() override { MouseEnter_ = true; }
    void MouseLeave() override { MouseEnter_ = false; }
};

// Paints a 10 x 10 red square centred on the picture point of a left press.
class TSquareTool : public TKvGraphicsTool {
public:
    explicit TSquareTool(const char* Name, bool Exclusive_ = false) {
        DemoName = Name;
        Exclusive = Exclusive_;
        CreateButton(QString::fromLatin1(Name));
        CreateOptionsFrame(Frame);
        SetControlClass<TSquareControl>();
    }
    void PaintSquare(const TKvPoint& At) {
        const TKvRect square =
            IntersectRect({At.X - 5, At.Y - 5, At.X + 5, At.Y + 5}, ImagePixels.GetBounds());
        if (square.IsEmpty())
            return;
        FillRect(ImagePixels, square, Red);
        AddDirtyRect(square);
    }
    void Constructed() override { ++ConstructedCalls; }
    TSquareFrame* Frame = nullptr;
    int ConstructedCalls = 0;
};

bool TSquareControl::MouseDown(TKvMouseButton Button, TKvShiftState, const TKvPoint& Point) {
    if (!Active || Button != TKvMouseButton::Left || !Tool->CanUse())
        return false;
    if (!Tool->InOperation())
        Tool->BeginOperation(*View);
    static_cast<TSquareTool*>(Tool)->PaintSquare(View->MapMode().DeviceToLogical(Point));
    return true;
}

class TGraphicsToolTest : public EditorTest {
protected:
    void CreateTools() override {
        App->CreateModule<TSquareTool>(A, "SquareA");
        App->CreateModule<TSquareTool>(B, "SquareB", true);
    }
    void OpenPicture(int Width = 200, int Height = 150) {
        ASSERT_TRUE(Editor().OpenFile(Picture("square.png", Width, Height)));
        RunEventLoop(10);
    }
    // A left click on the view at the window point of picture point (X, Y).
    void ClickPicture(int X, int Y) {
        const TKvPoint p = View()->MapMode().LogicalToDevice({X, Y});
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, QPoint(p.X, p.Y));
    }
    TKvGraphicsDocument& Doc() { return *Document(); }

    TSquareTool* A = nullptr;
    TSquareTool* B = nullptr;
};

TEST_F(TGraphicsToolTest, EveryToolPutsOneControlOnTheViewAndTheActiveOneIsActivated) {
    EXPECT_EQ(A->ConstructedCalls, 1);
    Editor().SetActiveTool(A);
    OpenPicture();
    ASSERT_EQ(A->Controls().size(), 1u);
    ASSERT_EQ(B->Controls().size(), 1u);
    ASSERT_EQ(ScrollTool->Controls().size(), 1u);
    TKvGraphicsToolControl* a = A->Controls()[0];
    EXPECT_EQ(a->View, View());
    EXPECT_TRUE(a->Active);
    EXPECT_FALSE(B->Controls()[0]->Active);
    EXPECT_EQ(a->Flags, vofFrame | vofNoScrollExtent);
    // The hand's control was made first, so it hears the input last.
    EXPECT_LT(View()->IndexOfObject(ScrollTool->Controls()[0]), View()->IndexOfObject(a));

    Editor().SetActiveTool(B);
    EXPECT_FALSE(a->Active);
    EXPECT_FALSE(A->Active);
    EXPECT_TRUE(B->Active);
    EXPECT_TRUE(B->Controls()[0]->Active);
    EXPECT_EQ(Editor().PreviousTool, A);

    // A new picture gets a new view with new controls; the old ones are gone.
    OpenPicture(50, 50);
    ASSERT_EQ(A->Controls().size(), 1u);
    EXPECT_EQ(A->Controls()[0]->View, View());
    EXPECT_TRUE(B->Controls()[0]->Active);
    Editor().CloseCommand();
    EXPECT_TRUE(A->Controls().empty());
    EXPECT_TRUE(B->Controls().empty());
}

TEST_F(TGraphicsToolTest, AControlActivatedUnderTheMouseHearsMouseEnterAtOnce) {
    Editor().SetActiveTool(A);
    OpenPicture();
    QTest::mouseMove(View()->viewport(), QPoint(5, 5));
    QTest::mouseMove(View()->viewport(), QPoint(20, 20));
    ASSERT_TRUE(View()->MouseInside());
    auto* b = static_cast<TSquareControl*>(B->Controls()[0]);
    b->MouseEnter_ = false;
    Editor().SetActiveTool(B);
    EXPECT_TRUE(b->MouseEnter_);
}

TEST_F(TGraphicsToolTest, ACommitWithNothingChangedAddsNoRecord) {
    OpenPicture();
    A->BeginOperation(*View());
    EXPECT_TRUE(Doc().InOperation());
    A->FinishOperation();
    EXPECT_FALSE(Doc().InOperation());
    EXPECT_EQ(Doc().History().Count(), 0);
    EXPECT_TRUE(Doc().Saved);
    EXPECT_EQ(A->Document, nullptr);
    EXPECT_EQ(A->ImagePixels.Bits, nullptr);
}

TEST_F(TGraphicsToolTest, APaintedSquareIsCommittedAsOneRecordAndTheBackupFollows) {
    Editor().SetActiveTool(A);
    OpenPicture();
    ClickPicture(50, 40);
    ClickPicture(53, 42);
    ASSERT_TRUE(Doc().InOperation());
    EXPECT_EQ(Doc().DirtyRect(), (TKvRect{45, 35, 58, 47}));
    // The backup still holds the picture as it was.
    EXPECT_EQ(PixelAt(Doc().Backup(), 50, 40), PatternPixel(50, 40, 0));
    EXPECT_EQ(PixelAt(Doc().ImagePixels(), 50, 40), Red);

    A->FinishOperation();
    ASSERT_EQ(Doc().History().Count(), 1);
    EXPECT_FALSE(Doc().Saved);
    for (int y = 35; y < 47; ++y)
        for (int x = 45; x < 58; ++x)
            ASSERT_EQ(PixelAt(Doc().Backup(), x, y), PixelAt(Doc().ImagePixels(), x, y));

    // Undo puts the pattern back and counts as saved again.
    Idle();
    ASSERT_TRUE(Editor().UndoToolButton->isEnabled());
    Editor().UndoToolButton->trigger();
    EXPECT_EQ(PixelAt(Doc().ImagePixels(), 50, 40), PatternPixel(50, 40, 0));
    EXPECT_TRUE(Doc().Saved);
    EXPECT_TRUE(A->Active); // deactivated for the step, then active again
    Idle();
    Editor().RedoMenuItem->trigger();
    EXPECT_EQ(PixelAt(Doc().ImagePixels(), 50, 40), Red);
}

TEST_F(TGraphicsToolTest, CancelRestoresEveryPixelAndRecordsNothing) {
    Editor().SetActiveTool(A);
    OpenPicture();
    ClickPicture(10, 10);
    ClickPicture(190, 140);
    A->CancelOperation();
    EXPECT_FALSE(Doc().InOperation());
    EXPECT_EQ(Doc().History().Count(), 0);
    std::unique_ptr<TKvLTBitmap> expected = Pattern(200, 150);
    EXPECT_TRUE(SamePixels(Doc().ImagePixels(), *expected->Pixels()));
    EXPECT_EQ(A->Document, nullptr);
}

TEST_F(TGraphicsToolTest, ASecondToolsOperationCommitsTheFirstOnes) {
    Editor().SetActiveTool(A);
    OpenPicture();
    ClickPicture(20, 20);
    Editor().SetActiveTool(B);
    ClickPicture(100, 100);
    EXPECT_EQ(A->Document, nullptr);
    EXPECT_EQ(B->Document, &Doc());
    ASSERT_EQ(Doc().History().Count(), 1);
    const auto* record =
        dynamic_cast<const TKvGraphicsCommandState*>(Doc().History().LastUndoState());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Tool, A);
    EXPECT_EQ(record->Rect, (TKvRect{15, 15, 25, 25}));
}

TEST_F(TGraphicsToolTest, UndoIsDisabledWhileAnOperationIsOpen) {
    Editor().SetActiveTool(A);
    OpenPicture();
    ClickPicture(20, 20);
    A->FinishOperation();
    ClickPicture(60, 60);
    Idle();
    EXPECT_FALSE(Editor().UndoMenuItem->isEnabled());
    EXPECT_FALSE(Editor().UndoToolButton->isEnabled());
    Editor().UndoCommand();
    EXPECT_EQ(PixelAt(Doc().ImagePixels(), 60, 60), Red);
    A->FinishOperation();
    Idle();
    EXPECT_TRUE(Editor().UndoMenuItem->isEnabled());
}

TEST_F(TGraphicsToolTest, AnExclusiveToolsOpenOperationDisablesTheOthers) {
    Editor().SetActiveTool(B);
    OpenPicture();
    Idle();
    EXPECT_TRUE(A->Button->isEnabled());
    ClickPicture(30, 30);
    Idle();
    EXPECT_FALSE(A->Button->isEnabled());
    EXPECT_FALSE(ScrollTool->CanUse());
    EXPECT_TRUE(B->Button->isEnabled());
    B->FinishOperation();
    Idle();
    EXPECT_TRUE(A->Button->isEnabled());

    // A tool lock leaves only the active tool.
    Editor().LockTool();
    Idle();
    EXPECT_FALSE(A->Button->isEnabled());
    EXPECT_TRUE(B->Button->isEnabled());
    Editor().UnlockTool();
}

TEST_F(TGraphicsToolTest, ButtonsAndFramesFollowTheActiveToolOnTheIdlePass) {
    Idle();
    // Without a picture no tool can work.
    EXPECT_FALSE(A->Button->isEnabled());
    EXPECT_FALSE(A->Frame->Box->isEnabled());
    // In the tool panel's toolbar, after the program's own tools.
    EXPECT_GE(ToolPanelModule->Toolbar->actions().indexOf(A->Button), 0);
    OpenPicture();
    A->Button->trigger(); // the button selects its tool
    Idle();
    EXPECT_EQ(Editor().ActiveTool, A);
    EXPECT_TRUE(A->Button->isChecked());
    EXPECT_FALSE(B->Button->isChecked());
    EXPECT_TRUE(A->Frame->Box->isEnabled());
    EXPECT_FALSE(B->Frame->Box->isEnabled());
    // The active tool's frame is in front.
    EXPECT_EQ(ToolPanelModule->OptionsArea->children().last(), A->Frame);
}

TEST_F(TGraphicsToolTest, InPluginModeAToolNotMeantForItBecomesUnavailableAndHandsOver) {
    B->AvailableInPluginMode = true;
    Editor().SetActiveTool(A);
    const std::string exchange = PathOf("exchange.tmp");
    WriteBytes(exchange, ExchangeFile(8, 8, 3, 24));
    ASSERT_TRUE(Editor().OpenFile(exchange));
    EXPECT_FALSE(A->Available);
    EXPECT_TRUE(B->Available);
    // The active tool went with it: the first tool of the panel meant for
    // plug-in mode took over.
    ASSERT_NE(Editor().ActiveTool, nullptr);
    EXPECT_NE(Editor().ActiveTool, A);
    EXPECT_TRUE(Editor().ActiveTool->AvailableInPluginMode);
    EXPECT_TRUE(Editor().ActiveTool->OptionsFrame);
    Idle();
    EXPECT_FALSE(A->Button->isVisible());
    EXPECT_TRUE(A->Frame->isHidden());
    EXPECT_TRUE(B->Button->isVisible());
}

TEST_F(TGraphicsToolTest, ClosingTheDocumentRecordsAnOpenOperationSoTheQuestionSeesIt) {
    Editor().SetActiveTool(A);
    OpenPicture();
    ClickPicture(20, 20);
    EXPECT_TRUE(Doc().Saved); // nothing committed yet
    QString shown;
    AnswerNext("Cancel", &shown);
    Editor().CloseCommand();
    EXPECT_TRUE(shown.contains("Do you want to save")) << shown.toStdString();
    ASSERT_NE(Document(), nullptr);
    EXPECT_EQ(Doc().History().Count(), 1);
    EXPECT_EQ(A->Document, nullptr);
}

TEST_F(TGraphicsToolTest, ToolsAnswerTheirDemonstrationNameAndButton) {
    OpenPicture();
    TKvDemoScriptParams none;
    ASSERT_TRUE(DemonstrationModule->RunModuleCommand("squareb", none));
    EXPECT_EQ(Editor().ActiveTool, B);
    TKvDemoScriptParams name;
    name.SetString(0, "SQUAREA");
    QPoint point;
    ASSERT_TRUE(DemonstrationModule->ResolveTargetPoint(name, point));
    QWidget* button = ToolPanelModule->Toolbar->ButtonFor(A->Button);
    EXPECT_EQ(point, button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
}

class TRecorder : public IKvDemoRecorder {
public:
    void RecordLine(const std::string& Text) override { Lines.push_back(Text); }
    bool RecordMessages() const override { return true; }
    std::vector<std::string> Lines;
};

TEST_F(TGraphicsToolTest, SelectingAToolAndUndoingAreRecorded) {
    OpenPicture();
    TRecorder recorder;
    DemonstrationModule->SetRecordingSink(&recorder);
    A->Select();
    A->BeginOperation(*View());
    A->PaintSquare({10, 10});
    A->FinishOperation();
    Editor().UndoCommand();
    DemonstrationModule->SetRecordingSink(nullptr);
    EXPECT_EQ(recorder.Lines,
              (std::vector<std::string>{"MouseCurvedMove SquareA", "Message \"SquareA\"", "SquareA",
                                        "MouseCurvedMove Undo", "Message \"Undo\"", "Undo"}));
    EXPECT_EQ(PixelAt(Doc().ImagePixels(), 10, 10), PatternPixel(10, 10, 0));
}

// ---------------------------------------------------------------------------
// The hand tool.

class TScrollToolTest : public TGraphicsToolTest {
protected:
    void SetUp() override {
        TGraphicsToolTest::SetUp();
        Editor().SetActiveTool(A);
        OpenPicture(3000, 2000);
        View()->SetZoom(1, 1);
        View()->setFocus();
        // Two moves: the pointer may already stand at the second point.
        QTest::mouseMove(View()->viewport(), QPoint(5, 5));
        QTest::mouseMove(View()->viewport(), QPoint(100, 100));
        ASSERT_TRUE(View()->MouseInside());
    }
    QCursor Cursor() const { return View()->viewport()->cursor(); }
};

TEST_F(TScrollToolTest, HoldingSpaceGivesTheHandAndReleasingItGivesTheToolBack) {
    EXPECT_NE(Cursor().shape(), Qt::BitmapCursor);
    QTest::keyPress(View(), Qt::Key_Space);
    EXPECT_EQ(Editor().ActiveTool, ScrollTool);
    EXPECT_FALSE(A->Active);
    EXPECT_EQ(Cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(Cursor().hotSpot(), QPoint(16, 16));

    // The key repeats while held: nothing changes, and the hand remembers the square tool.
    QTest::keyPress(View(), Qt::Key_Space);
    QTest::keyPress(View(), Qt::Key_Space);
    EXPECT_EQ(Editor().ActiveTool, ScrollTool);
    EXPECT_EQ(static_cast<TKvScrollToolControl*>(ScrollTool->Controls()[0])->SavedTool, A);

    // A press with the hand scrolls instead of painting.
    const TKvPoint origin = View()->MapMode().DeviceOrigin;
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(View()->viewport(), QPoint(260, 270));
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, QPoint(260, 270));
    EXPECT_EQ(View()->MapMode().DeviceOrigin.X, origin.X - 40);
    EXPECT_EQ(View()->MapMode().DeviceOrigin.Y, origin.Y - 30);
    EXPECT_FALSE(Doc().InOperation());

    QTest::keyRelease(View(), Qt::Key_Space);
    // The release is told once it is surely not a repeat.
    EXPECT_TRUE(QTest::qWaitFor([this] { return Editor().ActiveTool == A; }, 5000));
    EXPECT_EQ(Editor().ActiveTool, A);
    EXPECT_TRUE(A->Active);
    EXPECT_NE(Cursor().shape(), Qt::BitmapCursor);
}

// Under X11 a held space bar auto-repeats after about 0.4 s as a release and a
// press with the same timestamp that Qt does not mark as repeats. The hand
// stays the active tool and its drag pans the whole way the mouse goes.
TEST_F(TScrollToolTest, AnAutoRepeatedSpaceBarKeepsTheDragPanning) {
    auto key = [](QEvent::Type Type, quint64 Timestamp) {
        QKeyEvent event(Type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false);
        event.setTimestamp(Timestamp);
        QApplication::sendEvent(View(), &event);
    };
    key(QEvent::KeyPress, 1000);
    ASSERT_EQ(Editor().ActiveTool, ScrollTool);
    const TKvPoint origin = View()->MapMode().DeviceOrigin;
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(View()->viewport(), QPoint(280, 290));
    for (quint64 t = 1400; t <= 1500; t += 33) {
        key(QEvent::KeyRelease, t);
        key(QEvent::KeyPress, t);
    }
    QTest::mouseMove(View()->viewport(), QPoint(260, 270));
    QTest::qWait(100); // longer than any wait for the second half of a pair
    EXPECT_EQ(Editor().ActiveTool, ScrollTool);
    QTest::mouseMove(View()->viewport(), QPoint(240, 250));
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, QPoint(240, 250));
    EXPECT_EQ(View()->MapMode().DeviceOrigin.X, origin.X - 60);
    EXPECT_EQ(View()->MapMode().DeviceOrigin.Y, origin.Y - 50);
    EXPECT_EQ(static_cast<TKvScrollToolControl*>(ScrollTool->Controls()[0])->SavedTool, A);

    // The real release, at a time of its own, gives the square tool back.
    key(QEvent::KeyRelease, 2000);
    EXPECT_TRUE(QTest::qWaitFor([this] { return Editor().ActiveTool == A; }, 5000));
    EXPECT_EQ(Editor().ActiveTool, A);
}

TEST_F(TScrollToolTest, DraggingStopsAtTheScrollRangeWithoutSlack) {
    QTest::keyPress(View(), Qt::Key_Space);
    // Scroll to the top left corner first.
    View()->ScrollBy(-View()->MapMode().DeviceOrigin.X, -View()->MapMode().DeviceOrigin.Y);
    ASSERT_EQ(View()->MapMode().DeviceOrigin.X, 0);
    // Dragging right would show beyond the left edge: nothing moves.
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(View()->viewport(), QPoint(180, 100));
    EXPECT_EQ(View()->MapMode().DeviceOrigin.X, 0);
    // Coming back left moves the picture only once the pointer passes the press point.
    QTest::mouseMove(View()->viewport(), QPoint(90, 100));
    EXPECT_EQ(View()->MapMode().DeviceOrigin.X, -10);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, QPoint(90, 100));
    EXPECT_EQ(View()->horizontalScrollBar()->value(), 10);
    QTest::keyRelease(View(), Qt::Key_Space);
    QTest::qWait(100);
}

// The + and - keys of the main keyboard and of the keypad zoom over the view.
TEST_F(TScrollToolTest, PlusAndMinusZoomFromAnyTool) {
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        TKvZoomStep To;
    } cases[] = {
        {Qt::Key_Equal, Qt::NoModifier, {3, 2}},     {Qt::Key_Plus, Qt::ShiftModifier, {3, 2}},
        {Qt::Key_Minus, Qt::NoModifier, {3, 4}},     {Qt::Key_Plus, Qt::KeypadModifier, {3, 2}},
        {Qt::Key_Minus, Qt::KeypadModifier, {3, 4}},
    };
    for (const auto& c : cases) {
        View()->SetZoom(1, 1);
        QTest::keyClick(View(), c.Key, c.Modifiers);
        EXPECT_EQ(View()->CompareZoom(c.To.Numerator, c.To.Denominator), 0)
            << c.Key << " " << c.Modifiers;
    }
    QTest::keyClick(View(), Qt::Key_Minus, Qt::KeypadModifier);
    QTest::keyClick(View(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(View()->CompareZoom(1, 3), 0); // 3/4, then 1/2, then 1/3
    EXPECT_EQ(Editor().ActiveTool, A);
}

} // namespace

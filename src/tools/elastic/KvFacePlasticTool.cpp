/*
 * Elastic brush tool with three effects, Warp, Bloat and Pucker: it bends the picture by changing
 * a displacement field and then resampling pixels from a snapshot. Strokes add up to one pending
 * edit. OpenEdit stores the snapshot and zeroed fields, each dab changes Displacement, and
 * EndStroke resamples the touched area. Commit then records a TKvSkewingCommandState holding the
 * pixels and field blocks from before and after the stroke. Working and Committed copies of the
 * edit state let a failed or empty stroke roll back to the last recorded stroke. OK keeps the
 * final pixels, undoes every stroke back to EditHistoryPosition and writes the result as one
 * operation; Cancel only undoes, and other tools stay locked while an edit is pending.
 */
#include "tools/elastic/KvFacePlasticTool.h"

#include "demo/KvDemonstration.h"
#include "editor/KvGraphicsEditor.h"
#include "editor/KvGraphicsView.h"
#include "foundation/KvSDF.h"
#include "shell/KvQtUtils.h"
#include "shell/KvTBXUtils.h"
#include "shell/KvToolPanel.h"
#include "tools/adjust/KvToolOptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <new>

// Global pointer to the tool; the destructor clears it only when it still points at the instance
// being destroyed.
TKvFacePlasticTool* FacePlasticTool = nullptr;

namespace {

// The words of the brush and effect buttons in demonstrations, by tag.
const char* const BrushWords[] = {"Cos4BrushType", "Cos2BrushType", "CosBrushType",
                                  "Cos12BrushType"};
// Both word tables are indexed by a button's tag, so their order must match the tags given in the
// frame: 0 to 3 for brushes and 0 to 2 for effects.
const char* const EffectWords[] = {"Warp", "Bloat", "Pucker"};

// Name of the Qt dynamic property that carries a button's tag; MakeImageButton writes it and TagOf
// reads it.
constexpr char TagProperty[] = "KvTag";

// Builds one checkable, auto-raised image button and stores Tag on it. WithText chooses between
// the effect layout (text under a 32 pixel icon) and the icon-only brush layout (40 pixel icon).
QToolButton* MakeImageButton(QWidget* Parent, const char* Name, const char* Image, int Tag,
                             bool WithText) {
    auto* button = new QToolButton(Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setIcon(TKvImageList::NamedImage(QString::fromLatin1(Image)));
    // 57 x 58 where the panel has room; four profile buttons side by side
    // must fit the panel's 272 pixels with the group's frame and a scroll bar.
    button->setIconSize(WithText ? QSize(32, 32) : QSize(40, 40));
    button->setToolButtonStyle(WithText ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    button->setMinimumSize(WithText ? QSize(57, 58) : QSize(50, 52));
    button->setProperty(TagProperty, Tag);
    return button;
}

// A null sender or a button without the property gives 0, because an invalid QVariant converts to
// 0. Either way the first button's value is used.
int TagOf(const QObject* Sender) {
    return Sender ? Sender->property(TagProperty).toInt() : 0;
}

// Rectangle covering the whole pixel block, used to clip the document's dirty rectangle against
// the backup pixels.
TKvRect Bounds(const TKvPixels& P) {
    return P.GetBounds();
}

} // namespace

// ---------------------------------------------------------------------------
// TKvFacePlasticFrame

TKvFacePlasticFrame::TKvFacePlasticFrame(QWidget* Parent) : TKvFrame(Parent) {
    setObjectName(QStringLiteral("FacePlasticFrame"));
    auto* layout = new QVBoxLayout(this);
    TitleLabel = new QLabel(QStringLiteral("Elastic"), this);
    TitleLabel->setObjectName(QStringLiteral("TitleLabel"));
    QFont font = TitleLabel->font();
    font.setUnderline(true);
    TitleLabel->setFont(font);
    layout->addWidget(TitleLabel);

    // Each QButtonGroup is exclusive by default, so checking one effect or brush button unchecks
    // the others in its group.
    EffectTntGroupBox = new QGroupBox(QStringLiteral("Effect"), this);
    EffectTntGroupBox->setObjectName(QStringLiteral("EffectTntGroupBox"));
    auto* effects = new QHBoxLayout(EffectTntGroupBox);
    effects->setContentsMargins(4, 4, 4, 4);
    effects->setSpacing(2);
    WarpButton = MakeImageButton(EffectTntGroupBox, "WarpButton", "ElasticWarp", 0, true);
    BloatButton = MakeImageButton(EffectTntGroupBox, "BloatButton", "ElasticBloat", 1, true);
    PuckerButton = MakeImageButton(EffectTntGroupBox, "PuckerButton", "ElasticPucker", 2, true);
    auto* effectGroup = new QButtonGroup(EffectTntGroupBox);
    for (QToolButton* button : {WarpButton, BloatButton, PuckerButton}) {
        effects->addWidget(button);
        effectGroup->addButton(button);
    }
    layout->addWidget(EffectTntGroupBox);

    BrushTntGroupBox = new QGroupBox(QStringLiteral("Brush"), this);
    BrushTntGroupBox->setObjectName(QStringLiteral("BrushTntGroupBox"));
    auto* brushes = new QHBoxLayout(BrushTntGroupBox);
    brushes->setContentsMargins(4, 4, 4, 4);
    brushes->setSpacing(2);
    Cos4TBXButton = MakeImageButton(BrushTntGroupBox, "Cos4TBXButton", "ElasticCos4", 0, false);
    Cos2TBXButton = MakeImageButton(BrushTntGroupBox, "Cos2TBXButton", "ElasticCos2", 1, false);
    CosTBXButton = MakeImageButton(BrushTntGroupBox, "CosTBXButton", "ElasticCos", 2, false);
    Cos12TBXButton = MakeImageButton(BrushTntGroupBox, "Cos12TBXButton", "ElasticCos12", 3, false);
    auto* brushGroup = new QButtonGroup(BrushTntGroupBox);
    for (QToolButton* button : {Cos4TBXButton, Cos2TBXButton, CosTBXButton, Cos12TBXButton}) {
        brushes->addWidget(button);
        brushGroup->addButton(button);
    }
    layout->addWidget(BrushTntGroupBox);

    SizeLabel = new QLabel(QStringLiteral("Size:"), this);
    SizeLabel->setObjectName(QStringLiteral("SizeLabel"));
    SizeTrackBar = new QSlider(Qt::Horizontal, this);
    SizeTrackBar->setObjectName(QStringLiteral("SizeTrackBar"));
    SizeTrackBar->setTickPosition(QSlider::TicksBelow);
    layout->addWidget(SizeLabel);
    layout->addWidget(SizeTrackBar);

    OkPanel = new QWidget(this);
    OkPanel->setObjectName(QStringLiteral("OkPanel"));
    auto* okLayout = new QHBoxLayout(OkPanel);
    okLayout->setContentsMargins(0, 0, 0, 0);
    OkButton = new QPushButton(QStringLiteral("Ok"), OkPanel);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), OkPanel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    for (QPushButton* button : {OkButton, CancelButton})
        button->setMinimumSize(84, 24);
    okLayout->addWidget(OkButton);
    okLayout->addStretch(1);
    okLayout->addWidget(CancelButton);
    layout->addWidget(OkPanel);
    layout->addStretch(1);
}

// ---------------------------------------------------------------------------
// TKvFacePlasticTool

TKvFacePlasticTool::TKvFacePlasticTool() {
    // Options frame, track bar and control class are set up first. Only then are the initial brush
    // and effect set, because SetBrushType and SetEffect check buttons in Frame.
    MaxBrushSize = 512;
    CreateButton();
    CreateOptionsFrame(Frame);
    SetBoldFont(Frame->TitleLabel);
    AttachSizeTrackBar(Frame->SizeTrackBar);
    Frame->SizeTrackBar->setTickInterval(16);
    Frame->SizeTrackBar->setPageStep(32);
    SetControlClass<TKvFacePlasticToolControl>();
    DemoName = "Skewing";
    SetBrushType(ElasticCos);
    SetEffect(ElasticWarp);

    // A click sets the value from the button's tag and then records the word for the stored value.
    // With an out-of-range tag the setter would keep the old value, and the recorded word would
    // match it.
    for (QToolButton* button :
         {Frame->Cos4TBXButton, Frame->Cos2TBXButton, Frame->CosTBXButton, Frame->Cos12TBXButton})
        connect(button, &QToolButton::clicked, this, [this, button] {
            SetBrushType(TagOf(button));
            Record(BrushWords[BrushType]);
        });
    for (QToolButton* button : {Frame->WarpButton, Frame->BloatButton, Frame->PuckerButton})
        connect(button, &QToolButton::clicked, this, [this, button] {
            SetEffect(TagOf(button));
            Record(EffectWords[Effect]);
        });
    // OK and Cancel are recorded only after they have acted, so a recorded demonstration replays
    // them in the same order.
    connect(Frame->OkButton, &QPushButton::clicked, this, [this] {
        ApplyEdit();
        Record("OK");
    });
    connect(Frame->CancelButton, &QPushButton::clicked, this, [this] {
        CancelEdit();
        Record("Cancel");
    });
}

TKvFacePlasticTool::~TKvFacePlasticTool() {
    if (FacePlasticTool == this)
        FacePlasticTool = nullptr;
}

// Recording is skipped without a demonstration module or when it is not recording. Otherwise the
// same name, for example "SkewingWarp", is recorded both as a move and as a line.
void TKvFacePlasticTool::Record(const char* Word) {
    if (!DemonstrationModule || !DemonstrationModule->Recording())
        return;
    DemonstrationModule->RecordMove(DemoName + Word);
    DemonstrationModule->RecordLine(DemoName + Word);
}

// Values outside the brush range are ignored, so bad input keeps the current brush. The value
// indexes the button array directly, in the order of the tags 0 to 3 given in the frame.
void TKvFacePlasticTool::SetBrushType(int Value) {
    if (Value < ElasticCos4 || Value > ElasticCos12)
        return;
    BrushType = Value;
    QToolButton* const buttons[] = {Frame->Cos4TBXButton, Frame->Cos2TBXButton, Frame->CosTBXButton,
                                    Frame->Cos12TBXButton};
    buttons[Value]->setChecked(true);
}

// Same rule as SetBrushType: an effect outside Warp to Pucker is ignored and the value picks the
// button to check.
void TKvFacePlasticTool::SetEffect(int Value) {
    if (Value < ElasticWarp || Value > ElasticPucker)
        return;
    Effect = Value;
    QToolButton* const buttons[] = {Frame->WarpButton, Frame->BloatButton, Frame->PuckerButton};
    buttons[Value]->setChecked(true);
}

// OK and Cancel are enabled exactly while an edit is pending; setEnabled is called only when the
// state differs.
void TKvFacePlasticTool::UpdateControls() {
    TKvBrushTool::UpdateControls();
    for (QPushButton* button : {Frame->OkButton, Frame->CancelButton})
        if (button->isEnabled() != EditPending)
            button->setEnabled(EditPending);
    ShowSize(Frame->SizeLabel);
    if (!GraphicsEditor)
        return;
    // A pending edit brought back by a redo while another tool was active
    // makes this tool the active one again: its strokes must be finished
    // with OK or Cancel before anything else changes the picture.
    if (EditPending && !Active && GraphicsEditor->ActiveGraphicsDocument())
        GraphicsEditor->SetActiveTool(this);
    SyncToolLock();
}

// Lock while an edit is pending and unlock otherwise, but only while this tool is active and an
// editor exists.
void TKvFacePlasticTool::SyncToolLock() {
    // The other tools' buttons follow the lock on their own idle pass, which
    // may come before this tool's: the lock changes as soon as the edit does.
    if (!GraphicsEditor || !Active)
        return;
    if (EditPending)
        GraphicsEditor->LockTool();
    else
        GraphicsEditor->UnlockTool();
}

// Each caption is fetched by a numeric key with the literal text as its fallback. The brush
// tooltips use four consecutive keys, one per button in array order.
void TKvFacePlasticTool::Localize() {
    TKvBrushTool::Localize();
    const QString title = QLocalText(2829, "Elastic");
    SetButtonHint(title);
    Frame->TitleLabel->setText(title);
    ShowSize(Frame->SizeLabel);
    Frame->CancelButton->setText(QLocalText(2, "Cancel"));
    Frame->OkButton->setText(QLocalText(1, "Ok"));
    Frame->BrushTntGroupBox->setTitle(QLocalText(2828, "Brush"));
    Frame->EffectTntGroupBox->setTitle(QLocalText(2817, "Effect"));
    const std::pair<QToolButton*, int> effects[] = {
        {Frame->WarpButton, 2832}, {Frame->BloatButton, 2830}, {Frame->PuckerButton, 2831}};
    const char* const defaults[] = {"Warp", "Bloat", "Pucker"};
    for (int i = 0; i < 3; ++i) {
        const QString text = QLocalText(effects[i].second, defaults[i]);
        effects[i].first->setText(text);
        effects[i].first->setToolTip(text);
    }
    const std::pair<QToolButton*, const char*> brushes[] = {
        {Frame->Cos4TBXButton, "Very soft edge"},
        {Frame->Cos2TBXButton, "Soft edge"},
        {Frame->CosTBXButton, "Medium edge"},
        {Frame->Cos12TBXButton, "Hard edge"}};
    for (int i = 0; i < 4; ++i)
        brushes[i].first->setToolTip(QLocalText(3341 + i, brushes[i].second));
}

// Values read from the settings go through the setters, so a stored brush type or effect out of
// range leaves the current one in place. A missing settings node leaves all three untouched.
void TKvFacePlasticTool::LoadSettings(TKvSDFReader& Reader) {
    TKvBrushTool::LoadSettings(Reader);
    if (!Reader.EnterNode(1, SettingsNodeElasticTool))
        return;
    int32_t value = 0;
    if (Reader.ReadInteger(1, value))
        SetBrushSize(value);
    if (Reader.ReadInteger(2, value))
        SetBrushType(value);
    if (Reader.ReadInteger(3, value))
        SetEffect(value);
    Reader.LeaveNode();
}

// Node and keys 1 to 3 must match those read in LoadSettings.
void TKvFacePlasticTool::SaveSettings(TKvSDFWriter& Writer) {
    TKvBrushTool::SaveSettings(Writer);
    Writer.BeginNode(1, SettingsNodeElasticTool);
    Writer.WriteInteger(1, BrushSize);
    Writer.WriteInteger(2, BrushType);
    Writer.WriteInteger(3, Effect);
    Writer.EndNode();
}

// Registers the tool button and one target per option under DemoName plus its word, for example
// "SkewingCos4BrushType". Option targets get an action that checks and clicks the button, which
// runs the same handler as a user click.
void TKvFacePlasticTool::Constructed() {
    TKvBrushTool::Constructed();
    if (!DemonstrationModule)
        return;
    DemonstrationModule->RegisterTarget(DemoName, Button);
    QToolButton* const brushes[] = {Frame->Cos4TBXButton, Frame->Cos2TBXButton, Frame->CosTBXButton,
                                    Frame->Cos12TBXButton};
    QToolButton* const effects[] = {Frame->WarpButton, Frame->BloatButton, Frame->PuckerButton};
    auto press = [](QObject* Sender) {
        if (auto* button = qobject_cast<QToolButton*>(Sender)) {
            button->setChecked(true);
            button->click();
        }
    };
    for (int i = 0; i < 4; ++i) {
        DemonstrationModule->RegisterTarget(DemoName + BrushWords[i], brushes[i]);
        DemonstrationModule->RegisterControlAction(DemoName + BrushWords[i], press, brushes[i]);
    }
    for (int i = 0; i < 3; ++i) {
        DemonstrationModule->RegisterTarget(DemoName + EffectWords[i], effects[i]);
        DemonstrationModule->RegisterControlAction(DemoName + EffectWords[i], press, effects[i]);
    }
    DemonstrationModule->RegisterTarget(DemoName + "OK", Frame->OkButton);
    DemonstrationModule->RegisterTarget(DemoName + "Cancel", Frame->CancelButton);
    DemonstrationModule->RegisterAction(DemoName + "OK", [this] { ApplyEdit(); });
    DemonstrationModule->RegisterAction(DemoName + "Cancel", [this] { CancelEdit(); });
    // A demonstration starting ends a pending edit as OK does: the picture
    // keeps what the user sees, as one undo step, before the question to save
    // it (Cancel would throw the strokes away unasked).
    DemonstrationModule->AddStartListener([this] {
        // Nothing to do unless an edit is pending and an editor exists.
        if (!EditPending || !GraphicsEditor)
            return;
        if (TKvGraphicsDocument* document = GraphicsEditor->ActiveGraphicsDocument();
            document && document->InOperation())
            document->EndOperation(document); // a stroke in progress first
        ApplyEdit();
    });
}

// A newly opened document starts with no pending edit, empty rectangles and empty fields.
void TKvFacePlasticTool::DocumentOpened(TKvGraphicsDocument& Opened) {
    TKvBrushTool::DocumentOpened(Opened);
    EditPending = false;
    CommittedEditPending = false;
    ChangedRect = CommittedChangedRect = TKvRect{};
    Displacement.Reset(0, 0);
    CommittedDisplacement.Reset(0, 0);
}

// Unlike DocumentOpened, the lock is also released here and the shared snapshot is dropped.
void TKvFacePlasticTool::DocumentClosing(TKvGraphicsDocument& Closing) {
    TKvBrushTool::DocumentClosing(Closing);
    // The picture and its history go: so does the pending edit.
    EditPending = false;
    CommittedEditPending = false;
    SyncToolLock();
    Displacement.Reset(0, 0);
    CommittedDisplacement.Reset(0, 0);
    Snapshot.reset();
}

// ---------------------------------------------------------------------------
// Strokes.

void TKvFacePlasticTool::RebuildProfile() {
    // The profile depends on size, brush type and effect, so it is rebuilt before each stroke and
    // each dab.
    Profile.Build(BrushSize, BrushType, Effect);
}

// Takes a snapshot of the current picture and sizes both fields to the image with no displacement.
// It records the history position that CancelEdit undoes back to. Snapshot is only replaced after
// the allocations succeed, so a bad_alloc from them leaves the old one.
void TKvFacePlasticTool::OpenEdit() {
    auto snapshot = std::make_shared<TKvElasticSnapshot>();
    snapshot->Reset(ImagePixels);
    Displacement.Reset(ImagePixels.Width, ImagePixels.Height);
    CommittedDisplacement.Reset(ImagePixels.Width, ImagePixels.Height);
    Snapshot = std::move(snapshot);
    ChangedRect = CommittedChangedRect = TKvRect{};
    EditHistoryPosition = Document->History().Current();
    EditPending = true;
}

// The first stroke after OK, Cancel or an opened document opens a new edit; later strokes add to
// the pending one. A failed allocation abandons the stroke and returns false so no stroke starts.
bool TKvFacePlasticTool::BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                                     TKvShiftState Shift) {
    if (!TKvBrushTool::BeginStroke(Control, Button, Shift))
        return false;
    StrokeChanged = false;
    FStrokeFailed = false;
    try {
        if (!EditPending)
            OpenEdit();
        Snapshot->SetPicture(ImagePixels);
        RebuildProfile();
    } catch (const std::bad_alloc&) {
        AbandonStroke();
        return false;
    }
    return true;
}

// Dabs are skipped outside an operation, after a failed allocation in this stroke, or without a
// snapshot.
void TKvFacePlasticTool::PaintDab(const TKvRect& R) {
    if (!InOperation() || FStrokeFailed || !Snapshot)
        return;
    try {
        // The size may change during a stroke (keys, a demonstration).
        RebuildProfile();
        const TKvElasticTarget target{Displacement, *Snapshot, ImagePixels};
        TKvRect changed;
        if (Effect == ElasticWarp) {
            // Warp pushes from the brush centre along the pointer's motion since the last event.
            // For example, PreviousPoint (100, 100) and CurrentPoint (110, 95) give motion (-10,
            // 5).
            const TKvPoint centre{R.Left + BrushSize / 2, R.Top + BrushSize / 2};
            const TKvDelta motion{static_cast<float>(PreviousPoint.X - CurrentPoint.X),
                                  static_cast<float>(PreviousPoint.Y - CurrentPoint.Y)};
            changed = ElasticWarpDab(target, Profile, Footprint, centre, motion, StrokeChanged);
        } else {
            // Bloat and Pucker work from the stroke's start point and the current point, carrying
            // LastStrength (reset to 0 in MouseDown) from dab to dab.
            changed = ElasticBloatDab(target, Profile, Footprint, StrokeStart, CurrentPoint,
                                      LastStrength, StrokeChanged);
        }
        if (!changed.IsEmpty())
            AddDirtyRect(changed);
    } catch (const std::bad_alloc&) {
        AbandonStroke();
    }
}

// Rolls back the pixels touched by the stroke from BackupPixels and puts the field, pending flag
// and changed rectangle back to their committed values. It ends the stroke through the base class,
// skipping this class's EndStroke and so the resampling, and then tells the user.
void TKvFacePlasticTool::AbandonStroke() {
    FStrokeFailed = true;
    if (Document) {
        // The picture back as it was before the stroke; the field too.
        const TKvRect dirty = IntersectRect(Document->DirtyRect(), Bounds(BackupPixels));
        if (!dirty.IsEmpty()) {
            ImagePixels.CopyRect(dirty.Left, dirty.Top, dirty, BackupPixels);
            Document->InvalidatePictureRect(dirty);
        }
        AddDirtyRect(TKvRect{}, true);
    }
    Displacement.Assign(CommittedDisplacement);
    EditPending = CommittedEditPending;
    ChangedRect = CommittedChangedRect;
    SyncToolLock();
    if (StrokeControl)
        StrokeControl->Stroking = false;
    ShowOutline = true;
    TKvBrushTool::EndStroke();
    if (Application)
        Application->MessageBox(QLocalText(3340, "There is not enough memory for the elastic "
                                                 "tool. The stroke was taken back and the "
                                                 "picture is as it was."),
                                TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
}

// Resamples only the part of the dirty area inside the backup pixels, and only when a dab changed
// something. The progress meter is sized by the number of columns and reset to 0 afterwards.
void TKvFacePlasticTool::EndStroke() {
    if (InOperation() && !FStrokeFailed && Snapshot) {
        const TKvRect dirty = IntersectRect(Document->DirtyRect(), Bounds(BackupPixels));
        if (!dirty.IsEmpty() && StrokeChanged) {
            if (ProgressMeter)
                ProgressMeter->Start(dirty.Width());
            const TKvElasticTarget target{Displacement, *Snapshot, ImagePixels};
            ElasticInterpolate(target, dirty, [](int Columns) {
                if (ProgressMeter)
                    for (int i = 0; i < Columns; ++i)
                        ProgressMeter->Step();
            });
            if (ProgressMeter)
                ProgressMeter->Start(0);
            Document->InvalidatePictureRect(dirty);
            // When an edit was already recorded, this stroke's area is added to the edit's area;
            // otherwise the area is this stroke's alone.
            ChangedRect = CommittedEditPending ? UnionRect(ChangedRect, dirty) : dirty;
        }
    }
    // The outline hidden for Bloat and Pucker during the stroke is shown again on every control.
    if (!ShowOutline) {
        ShowOutline = true;
        for (TKvGraphicsToolControl* control : Controls())
            control->View->InvalidateObject(control);
    }
    TKvBrushTool::EndStroke();
}

// Called when an operation ends. While ApplyEdit is writing the final pixels it just commits the
// operation. Otherwise it records the stroke as one undo state, or rolls it back when the stroke
// changed nothing, failed, or has no area inside the picture.
void TKvFacePlasticTool::Commit() {
    if (!Document)
        return;
    if (Applying) {
        Document->CommitOperation(this);
        return;
    }
    const TKvRect rect = IntersectRect(Document->DirtyRect(), Document->GetBoundsRect());
    auto dropStroke = [&] {
        // Nothing to record: the pixels and the field as before the stroke,
        // and an edit that this stroke opened is not pending.
        if (!rect.IsEmpty()) {
            // The document's backup still holds the pixels from before this stroke, so copying it
            // over the dirty area puts the picture back.
            TKvPixels image = Document->ImagePixels();
            image.CopyRect(rect.Left, rect.Top, rect, Document->Backup());
            Document->InvalidatePictureRect(rect);
        }
        Displacement.Assign(CommittedDisplacement);
        EditPending = CommittedEditPending;
        ChangedRect = CommittedChangedRect;
        SyncToolLock();
    };
    if (rect.IsEmpty() || !StrokeChanged || FStrokeFailed) {
        dropStroke();
        return;
    }
    // The stroke's area belongs to the edit also when the operation ended
    // without the release (EndStroke then did not run): OK covers it.
    ChangedRect = CommittedEditPending ? UnionRect(ChangedRect, rect) : rect;
    auto state = std::make_unique<TKvSkewingCommandState>(this, rect, *Document);
    // The state allocates its pixel copies itself. A null buffer means memory ran out, and the
    // stroke is then dropped as if it had failed.
    if (!state->BeforePixels.Bits || !state->AfterPixels.Bits) {
        state.reset();
        dropStroke();
        FStrokeFailed = true;
        if (Application)
            Application->MessageBox(QLocalText(3340, "There is not enough memory for the elastic "
                                                     "tool. The stroke was taken back and the "
                                                     "picture is as it was."),
                                    TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
        return;
    }
    // After the record is added, Backup is brought level with the picture and the committed state
    // is set to the working one. This becomes the base the next stroke rolls back to.
    Document->History().Add(std::move(state));
    Document->UpdateBackup(rect);
    CommittedDisplacement.Assign(Displacement);
    CommittedEditPending = EditPending;
    CommittedChangedRect = ChangedRect;
    SyncToolLock();
}

// Called from undo and redo. Current and committed copies are set to the same values, so a later
// stroke or rollback starts from the restored state.
void TKvFacePlasticTool::RestoreState(const TKvDisplacementBlock& Block, bool Pending,
                                      const TKvRect& Changed,
                                      const std::shared_ptr<TKvElasticSnapshot>& EditSnapshot) {
    Displacement.Restore(Block);
    CommittedDisplacement.Assign(Displacement);
    EditPending = CommittedEditPending = Pending;
    ChangedRect = CommittedChangedRect = Changed;
    Snapshot = EditSnapshot;
    SyncToolLock();
}

// ---------------------------------------------------------------------------
// OK and Cancel.

void TKvFacePlasticTool::CancelEdit() {
    if (!EditPending || !GraphicsEditor)
        return;
    TKvGraphicsDocument* document = GraphicsEditor->ActiveGraphicsDocument();
    if (!document)
        return;
    TKvBusyCursor busy;
    while (GraphicsEditor->CanUndo() && document->History().Current() > EditHistoryPosition) {
        const int was = document->History().Current();
        GraphicsEditor->Undo();
        if (document->History().Current() >= was)
            break;
    }
    SyncToolLock();
}

// Copies the final pixels, undoes all the edit's strokes, then writes the copy back as a single
// operation. An edit with no area inside the picture is just cancelled.
void TKvFacePlasticTool::ApplyEdit() {
    if (!EditPending || !GraphicsEditor)
        return;
    TKvGraphicsDocument* document = GraphicsEditor->ActiveGraphicsDocument();
    TKvGraphicsView* view = GraphicsEditor->ActiveView();
    if (!document || !view)
        return;
    TKvBusyCursor busy;
    const TKvRect rect = IntersectRect(ChangedRect, document->GetBoundsRect());
    if (rect.IsEmpty()) {
        CancelEdit();
        return;
    }
    // The final pixels first: without memory for them nothing changes.
    TKvPixelBuffer result(KvPixelFormat24, rect);
    if (!result.Bits) {
        if (Application)
            Application->MessageBox(QLocalText(3340, "There is not enough memory for the elastic "
                                                     "tool."),
                                    TKvApplication::MB_OK | TKvApplication::MB_ICONERROR);
        return;
    }
    // Backup matches the picture after the last committed stroke, so the copy holds the edit's
    // final result.
    result.CopyFrom(document->Backup());
    AppliedRect = rect;
    CancelEdit();
    // If undoing left the edit pending or stopped at another history position, nothing is written.
    if (EditPending || document->History().Current() != EditHistoryPosition)
        return; // the strokes could not all be taken back: they stay as they are
    BeginOperation(*view);
    // BeginOperation may not give a document; then the edit stays undone and nothing is written.
    if (!Document)
        return;
    ImagePixels.CopyFrom(result);
    AddDirtyRect(result.GetBounds());
    // One pixel record for the whole edit; it drops the undone stroke records
    // and brings Backup level with the picture.
    Applying = true;
    FinishOperation();
    Applying = false;
    SyncToolLock();
}

void TKvFacePlasticTool::Activated() {
    TKvBrushTool::Activated();
    // The frame needs a panel 272 pixels wide. Asked for when the tool is
    // first shown rather than at start-up, so that the panel keeps the width
    // the tools shown before it need until then.
    if (ToolPanelModule && Frame->parentWidget() == ToolPanelModule->OptionsArea)
        ToolPanelModule->SetPanelWidth(272);
    SyncToolLock();
}

// ---------------------------------------------------------------------------
// TKvSkewingCommandState

TKvSkewingCommandState::TKvSkewingCommandState(TKvFacePlasticTool* Tool, const TKvRect& Rect,
                                               TKvGraphicsDocument& Document)
    : TKvCustomGraphicsCommandState(Tool, Rect, Document), BeforePixels(KvPixelFormat24, Rect),
      AfterPixels(KvPixelFormat24, Rect),
      BeforeDisplacement(Tool->CommittedDisplacement.Block(Rect)),
      AfterDisplacement(Tool->Displacement.Block(Rect)), BeforePending(Tool->CommittedEditPending),
      AfterPending(Tool->EditPending), BeforeChangedRect(Tool->CommittedChangedRect),
      AfterChangedRect(Tool->ChangedRect), EditSnapshot(Tool->Snapshot), FTool(Tool) {
    BeforePixels.CopyFrom(Document.Backup());
    AfterPixels.CopyFrom(Document.ImagePixels());
}

// Writes the stored pixels, makes Backup match them, and hands the field, flag, rectangle and
// snapshot back to the tool.
void TKvSkewingCommandState::Apply(const TKvPixelBuffer& Pixels, const TKvDisplacementBlock& Block,
                                   bool Pending, const TKvRect& Changed) {
    TKvPixels image = Document.ImagePixels();
    image.CopyFrom(Pixels);
    Document.InvalidatePictureRect(Pixels.GetBounds());
    Document.UpdateBackup(Pixels.GetBounds());
    FTool->RestoreState(Block, Pending, Changed, EditSnapshot);
    // Undone or redone while another tool is active, the strokes of an edit
    // go back or come again all together.
    if (GraphicsEditor)
        Document.RepeatStep = GraphicsEditor->PreviousTool != FTool;
}

// The tool's state is restored before the base class's undo runs.
void TKvSkewingCommandState::Undo() {
    Apply(BeforePixels, BeforeDisplacement, BeforePending, BeforeChangedRect);
    TKvCustomGraphicsCommandState::Undo();
}

void TKvSkewingCommandState::Redo() {
    Apply(AfterPixels, AfterDisplacement, AfterPending, AfterChangedRect);
    TKvCustomGraphicsCommandState::Redo();
}

// ---------------------------------------------------------------------------
// TKvFacePlasticToolControl

bool TKvFacePlasticToolControl::GetCursor(TKvShiftState, const TKvPoint&, int& CursorIndex) {
    if (!Active)
        return false;
    CursorIndex = -3; // the cross
    return true;
}

// Bloat and Pucker hide the brush outline during a stroke; ShowOutline is turned back on when the
// stroke ends.
void TKvFacePlasticToolControl::PaintFrame(TKvViewCanvas& Canvas) {
    if (ElasticTool().ShowOutline)
        TKvBrushToolControl::PaintFrame(Canvas);
}

// Only the left button starts a stroke. Another button pressed during a stroke is swallowed so it
// does not end the stroke.
bool TKvFacePlasticToolControl::MouseDown(TKvMouseButton Button, TKvShiftState Shift,
                                          const TKvPoint& Point) {
    if (!Active)
        return false;
    if (Stroking) // another button during a stroke
        return true;
    if (Button != TKvMouseButton::Left)
        return false;
    TKvFacePlasticTool& tool = ElasticTool();
    const bool outline = tool.Effect == ElasticWarp;
    if (tool.ShowOutline != outline) {
        tool.ShowOutline = outline;
        View->InvalidateObject(this);
    }
    // All stroke points start at the press position, and LastStrength starts at 0 for each stroke.
    const TKvPoint p = View->MapMode().DeviceToLogical(Point);
    tool.StrokeStart = p;
    tool.LastStrength = 0;
    tool.CurrentPoint = p;
    tool.PreviousPoint = p;
    TKvBrushToolControl::MouseDown(Button, Shift, Point);
    // If the base class did not start a stroke, the hidden outline is shown again.
    if (!Stroking && !tool.ShowOutline) {
        tool.ShowOutline = true;
        View->InvalidateObject(this);
    }
    return true;
}

// Bounds here is the control's member, which hides the namespace helper of the same name.
bool TKvFacePlasticToolControl::MouseMove(TKvShiftState, const TKvPoint& Point) {
    if (!Active)
        return false;
    SetVisible(true);
    TKvFacePlasticTool& tool = ElasticTool();
    const TKvPoint p = View->MapMode().DeviceToLogical(Point);
    MoveBrush(p);
    // One dab per mouse event: a Warp dab carries the whole motion since the
    // last event, so dabs in between would drag the picture twice.
    if (Stroking) {
        tool.PreviousPoint = tool.CurrentPoint;
        tool.CurrentPoint = p;
        tool.PaintDab(Bounds);
    }
    return true;
}

bool TKvFacePlasticToolControl::MouseUp(TKvMouseButton Button, TKvShiftState Shift,
                                        const TKvPoint& Point) {
    if (!Active) // a stroke suspended while the original is shown ends
        return TKvBrushToolControl::MouseUp(Button, Shift, Point);
    // Releases of other buttons are swallowed during a stroke and ignored otherwise.
    if (Button != TKvMouseButton::Left)
        return Stroking;
    return TKvBrushToolControl::MouseUp(Button, Shift, Point);
}

// Each wheel notch changes the size by BrushSize / 100 + 1, rounded: 40 gives a step of 1 and 512
// gives 6. While active, the wheel is always consumed, even when the size is left alone.
bool TKvFacePlasticToolControl::MouseWheel(TKvShiftState, int Direction, const TKvPoint&) {
    if (!Active)
        return false;
    if (!Stroking || Pressed) {
        TKvDrawTool& tool = DrawTool();
        const int step = static_cast<int>(std::nearbyint(tool.BrushSize / 100.0 + 1));
        tool.SetBrushSize(tool.BrushSize + (Direction > 0 ? step : -step));
    }
    return true;
}

#include "moc_KvFacePlasticTool.cpp"

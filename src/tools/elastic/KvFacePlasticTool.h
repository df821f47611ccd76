#pragma once
// The elastic tool reshapes the picture like rubber: Warp drags the picture
// along with the brush, Bloat magnifies the area around the point where the
// stroke began, Pucker shrinks it. The first stroke opens an elastic edit
// (the picture's snapshot is taken then, lazily; KvElasticField): each stroke
// adds to the displacement of the pixels it covers and is one undo step of
// its own while the edit is pending, the other tools are locked, and OK makes
// the whole edit one undo step while Cancel takes all of it back.
//
// A stroke: mouse down opens the edit when none is pending and paints the
// first dab; each move paints one dab (Warp at the mouse with the motion since
// the last event, Bloat/Pucker at the stroke's start with the drag's length)
// whose pixels take the nearest snapshot pixel; the release recomputes the
// stroke's pixels by interpolation and commits a TKvSkewingCommandState.

#include "shell/KvForms.h"
#include "tools/elastic/KvElastic.h"
#include "tools/elastic/KvElasticField.h"
#include "tools/retouch/KvDrawTools.h"

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// The tool's options: the effect, the brush profile, the size, OK and Cancel.
class TKvFacePlasticFrame : public TKvFrame {
public:
    explicit TKvFacePlasticFrame(QWidget* Parent = nullptr);
    QLabel* TitleLabel = nullptr;
    QGroupBox* EffectTntGroupBox = nullptr;
    QToolButton* WarpButton = nullptr;
    QToolButton* BloatButton = nullptr;
    QToolButton* PuckerButton = nullptr;
    QGroupBox* BrushTntGroupBox = nullptr;
    QToolButton* Cos4TBXButton = nullptr;
    QToolButton* Cos2TBXButton = nullptr;
    QToolButton* CosTBXButton = nullptr;
    QToolButton* Cos12TBXButton = nullptr;
    QLabel* SizeLabel = nullptr;
    QSlider* SizeTrackBar = nullptr;
    QWidget* OkPanel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
};

class TKvFacePlasticTool : public TKvBrushTool {
    Q_OBJECT
public:
    TKvFacePlasticTool();
    ~TKvFacePlasticTool() override;

    TKvFacePlasticFrame* Frame = nullptr;

    // 0 Cos4, 1 Cos2, 2 Cos, 3 Cos12; 0 Warp, 1 Bloat, 2 Pucker.
    int BrushType = ElasticCos;
    int Effect = ElasticWarp;
    // The stroke: where it began, and the last two mouse points.
    TKvPoint StrokeStart, PreviousPoint, CurrentPoint;
    // The Bloat/Pucker strength already applied in this stroke, 0 .. 100.
    double LastStrength = 0;
    // The displacement now and as of the last stroke's undo record.
    TKvDisplacementField Displacement;
    TKvDisplacementField CommittedDisplacement;
    TKvElasticProfile Profile;
    bool EditPending = false;
    bool CommittedEditPending = false;
    // Only while OK commits.
    bool Applying = false;
    TKvRect CommittedChangedRect, ChangedRect, AppliedRect;
    // The picture when the edit began (shared with the edit's records).
    std::shared_ptr<TKvElasticSnapshot> Snapshot;
    int EditHistoryPosition = 0;
    bool ShowOutline = true;
    // Some displacement changed in the stroke in progress.
    bool StrokeChanged = false;

    // A value outside 0 .. 3 (0 .. 2) is ignored.
    void SetBrushType(int Value);
    void SetEffect(int Value);
    // OK: the pending edit becomes one undo step of the union of its strokes.
    void ApplyEdit();
    // Cancel: every stroke of the pending edit is undone.
    void CancelEdit();

    // Locks the other tools while an edit is pending, unlocks them otherwise
    // (here, and at once whenever the edit starts or stops pending).
    void UpdateControls() override;
    void Activated() override;
    void Localize() override;
    void LoadSettings(TKvSDFReader& Reader) override;
    void SaveSettings(TKvSDFWriter& Writer) override;
    void Constructed() override;
    void DocumentOpened(TKvGraphicsDocument& Document) override;
    void DocumentClosing(TKvGraphicsDocument& Document) override;

    // Opens the edit when none is pending, then the inherited.
    bool BeginStroke(TKvDrawToolControl& Control, TKvMouseButton Button,
                     TKvShiftState Shift) override;
    // One dab: Warp at R's centre, Bloat/Pucker at the stroke's start. When the
    // memory for it cannot be had the stroke is taken back and a message says so.
    void PaintDab(const TKvRect& R) override;
    // The interpolation pass over the stroke's area, then the inherited.
    void EndStroke() override;
    // While OK commits: one pixel record of AppliedRect; otherwise one
    // TKvSkewingCommandState for the stroke, none when it changed nothing.
    void Commit() override;

    // The undo records' side: the field, the pending flag and the changed
    // rectangle as one record saved them.
    void RestoreState(const TKvDisplacementBlock& Block, bool Pending, const TKvRect& Changed,
                      const std::shared_ptr<TKvElasticSnapshot>& EditSnapshot);

private:
    void OpenEdit();
    // The editor's tool lock while this tool is active: on while an edit is pending.
    void SyncToolLock();
    void RebuildProfile();
    // The stroke in progress taken back after a lack of memory.
    void AbandonStroke();
    void Record(const char* Word);
    bool FStrokeFailed = false;
};

// The undo record of one stroke: pixels, displacement, pending flag and
// changed rectangle before and after it.
class TKvSkewingCommandState : public TKvCustomGraphicsCommandState {
public:
    // Takes the before side from Backup and the committed state, the after
    // side from the picture and the current state, then commits: Backup, the
    // committed field, flag and rectangle become the current ones.
    TKvSkewingCommandState(TKvFacePlasticTool* Tool, const TKvRect& Rect,
                           TKvGraphicsDocument& Document);
    void Undo() override;
    void Redo() override;

    TKvPixelBuffer BeforePixels, AfterPixels;
    TKvDisplacementBlock BeforeDisplacement, AfterDisplacement;
    bool BeforePending = false, AfterPending = false;
    TKvRect BeforeChangedRect, AfterChangedRect;
    std::shared_ptr<TKvElasticSnapshot> EditSnapshot;

private:
    void Apply(const TKvPixelBuffer& Pixels, const TKvDisplacementBlock& Block, bool Pending,
               const TKvRect& Changed);
    TKvFacePlasticTool* FTool;
};

// The brush ellipse only while the outline is shown; one dab per mouse event
// (Warp carries the motion since the last one); the wheel's step grows with
// the size.
class TKvFacePlasticToolControl : public TKvBrushToolControl {
public:
    using TKvBrushToolControl::TKvBrushToolControl;
    TKvFacePlasticTool& ElasticTool() const { return *static_cast<TKvFacePlasticTool*>(Tool); }

    bool GetCursor(TKvShiftState Shift, const TKvPoint& Point, int& CursorIndex) override;
    void PaintFrame(TKvViewCanvas& Canvas) override;
    bool MouseDown(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseMove(TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseUp(TKvMouseButton Button, TKvShiftState Shift, const TKvPoint& Point) override;
    bool MouseWheel(TKvShiftState Shift, int Direction, const TKvPoint& Point) override;
};

// The elastic tool, from its creation to its destruction.
extern TKvFacePlasticTool* FacePlasticTool;

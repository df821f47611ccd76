#pragma once
// The resize tool changes the pixel size of the picture: the user types or
// spins a new width and height in its frame, optionally keeping the picture's
// proportions, and presses OK. Both pictures are resampled (Lanczos); one undo
// record holds the pictures as they were. It has no control on the view.

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TKvOptionsLink;

class TKvResizeFrame : public TKvFrame {
public:
    explicit TKvResizeFrame(QWidget* Parent = nullptr);

    QLabel* TitleLabel = nullptr;
    QWidget* SizePanel = nullptr;
    QLabel* NewSizeLabel = nullptr;
    QLabel* WidthLabel = nullptr;
    // The edits with their up-down arrows, 1 to 32767.
    QSpinBox* WidthEdit = nullptr;
    QLabel* HeightLabel = nullptr;
    QSpinBox* HeightEdit = nullptr;
    QCheckBox* ConstrainProportionsCheckBox = nullptr;
    QWidget* OkPanel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;
    // Never shown.
    TKvOptionsLink* ShowOptions = nullptr;
};

class TKvResizeTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvResizeTool();
    ~TKvResizeTool() override;

    TKvResizeFrame* Frame = nullptr;
    bool OptionsShown = false;
    // The requested size.
    int NewWidth = 0;
    int NewHeight = 0;
    // "Constrain Proportions".
    bool KeepProportions = false;

    // The active picture's size; 1 without a document.
    int ImageWidth() const;
    int ImageHeight() const;
    // An unchanged value does nothing; the value is limited to 1 to 32767.
    // With proportions kept the other side follows, rounded, limited alike.
    void SetNewWidth(int Value);
    void SetNewHeight(int Value);
    // Turning it on fits the picture's proportions into the requested size
    // (the relatively too large side shrinks).
    void SetKeepProportions(bool Value);
    void ResetToImageSize();
    void SetOptionsShown(bool Value);
    // The requested size differs from the picture's.
    bool SizeChanged() const;
    // Resizes both pictures to the requested size: one undo record, pushed
    // only when the resize succeeded (a lack of memory leaves the history and
    // Saved as they were). A request that changes nothing does nothing. The
    // request then follows the picture again.
    bool PerformResize();

    void UpdateControls() override;
    void Localize() override;
    void Activated() override;
    void DocumentOpened(TKvGraphicsDocument& Document) override;
    void AfterUndo(TKvCommandState* State) override;
    void AfterRedo(TKvCommandState* State) override;
    // The record is pushed by PerformResize.
    void Commit() override {}

    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

private:
    // The edits and the check box show the values (no change signals).
    void ShowValues();
    void RecordMoveAndLine(const std::string& Control, const std::string& Line);
};

// The resize tool, from its creation to its destruction.
extern TKvResizeTool* ResizeTool;

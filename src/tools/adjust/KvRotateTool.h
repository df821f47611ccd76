#pragma once
// The rotate and flip tool: quarter turns to the left or right and mirrors,
// exact (pixels are moved, never resampled), each undone by its inverse. Its
// frame has two modes: four buttons that act at once, or a preview (a
// thumbnail showing the picture as the chosen operation would leave it, four
// choices and one button to perform). The program starts with this tool in
// the preview mode.

#include "editor/KvGraphicsTool.h"
#include "shell/KvForms.h"
#include "tools/adjust/KvGeometryCommands.h"

#include <memory>

class QLabel;
class QPushButton;
class QRadioButton;
class TKvLTBitmap;
class TKvOptionsLink;

// The paint box of the preview: its frame rectangle, and the preview bitmap
// (when there is one) centred in it.
class TKvThumbnailView : public QWidget {
public:
    explicit TKvThumbnailView(QWidget* Parent = nullptr);
    // Not owned; null paints the frame rectangle only.
    const TKvLTBitmap* Picture = nullptr;
    // Where Picture is painted (empty without one).
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* Event) override;
};

class TKvRotateFrame : public TKvFrame {
public:
    explicit TKvRotateFrame(QWidget* Parent = nullptr);

    QLabel* TitleLabel = nullptr;
    // The preview mode.
    QWidget* PreviewControl = nullptr;
    QWidget* PreviewPanel = nullptr;
    TKvThumbnailView* ThumbnailView = nullptr;
    QRadioButton* RotateRightRadioButton = nullptr;
    QRadioButton* RotateLeftRadioButton = nullptr;
    QRadioButton* FlipHorizontalRadioButton = nullptr;
    QRadioButton* FlipVerticalRadioButton = nullptr;
    QPushButton* RotateButton = nullptr;
    // The simple mode.
    QPushButton* RotateRightButton = nullptr;
    QPushButton* RotateLeftButton = nullptr;
    QPushButton* FlipHorizontalButton = nullptr;
    QPushButton* FlipVerticalButton = nullptr;
    TKvOptionsLink* ShowOptions = nullptr;

    // A scaled copy of the document's picture, and that copy with the selected
    // operation applied; both owned by the frame.
    std::unique_ptr<TKvLTBitmap> Thumbnail;
    std::unique_ptr<TKvLTBitmap> Preview;

    // The width in which every control of both modes shows whole.
    int NeededWidth() const;
    // The checked choice, tested left, right, horizontal, vertical; opNone when none.
    TKvRotation SelectedOperation() const;
    // The radio button of a choice (null for opNone).
    QRadioButton* RadioButtonOf(TKvRotation Code) const;
};

class TKvRotateTool : public TKvGraphicsTool {
    Q_OBJECT
public:
    TKvRotateTool();
    ~TKvRotateTool() override;

    TKvRotateFrame* Frame = nullptr;
    // The operation being performed (opNone between operations).
    TKvRotation RotationCode = opNone;
    // The frame is in the preview mode.
    bool OptionsShown = false;

    // Each is one undoable step on the active document; false (and no record,
    // Saved as it was) when there is none, the tool may not be used now or the
    // document could not change (lack of memory).
    bool RotateLeft() { return Perform(opRotateLeft); }
    bool RotateRight() { return Perform(opRotateRight); }
    bool FlipHorizontal() { return Perform(opFlipHorizontal); }
    bool FlipVertical() { return Perform(opFlipVertical); }
    bool Perform(TKvRotation Code);
    // The preview mode's button: performs the selected operation.
    bool PerformSelected();

    // Switches between the two modes; entering the preview mode refreshes it.
    void SetOptionsShown(bool Value);
    // Every text of both modes fits: the tool panel widens when a language needs it.
    void FitPanel();
    // Thumbnail := a scaled copy of the picture fitting the paint box less 2
    // pixels, while a document is open, the tool active and the preview shown;
    // none otherwise.
    void RefreshThumbnail();
    // Preview := Thumbnail with the selected operation, repainted (in the same
    // conditions; Thumbnail is made first when missing).
    void UpdatePreview();

    void Localize() override;
    void Activated() override;
    void Deactivated() override;
    void DocumentOpened(TKvGraphicsDocument& Document) override;
    void DocumentClosing(TKvGraphicsDocument& Document) override;
    void AfterUndo(TKvCommandState* State) override;
    void AfterRedo(TKvCommandState* State) override;
    // The record is pushed by Perform, once the change succeeded.
    void Commit() override {}

    bool ExecuteDemoCommand(TKvDemoPlayback* Playback, const std::string& Command,
                            const TKvDemoScriptParams& Params) override;
    bool GetDemoCommandPoint(const TKvDemoScriptParams& Params, QPoint& Point) override;

private:
    // Records "MouseCurvedMove Rotation<Suffix>" and "Rotation<Suffix>".
    void Record(const char* Suffix);
    void RadioButtonChecked(QRadioButton* Button, const char* Suffix);
    void ClearPictures();
    // The control of a demonstration name's suffix (upper case), or null.
    QObject* DemoTarget(const std::string& Suffix) const;
};

// The rotate tool, from its creation to its destruction.
extern TKvRotateTool* RotateTool;

#pragma once
// Pieces the adjusting tools share: the link that shows and hides a frame's
// further options, and the busy cursor around a long change of the picture.

#include <QToolButton>
#include <initializer_list>
#include <string>
#include <utility>

class QPushButton;

// "Show More Options" / "Hide Options": a flat button with a small arrow image
// (down while the options are hidden, up while they are shown) and the
// localised text 2019 or 2020. Clicking it emits clicked(); the tool decides.
class TKvOptionsLink : public QToolButton {
    Q_OBJECT
public:
    explicit TKvOptionsLink(QWidget* Parent = nullptr);
    // Shows the image and the text for Shown (options shown: "Hide Options").
    void SetShown(bool Shown);
    bool Shown() const { return FShown; }
    // The texts again in the current language.
    void Localize() { SetShown(FShown); }

private:
    bool FShown = false;
};

// The editor's busy cursor for the lifetime of the object (nested uses show
// it once); nothing without an editor.
class TKvBusyCursor {
public:
    TKvBusyCursor();
    ~TKvBusyCursor();
    TKvBusyCursor(const TKvBusyCursor&) = delete;
    TKvBusyCursor& operator=(const TKvBusyCursor&) = delete;

private:
    bool FShown = false;
};

// The panel "OkPanel" of a frame: "OkButton" and "CancelButton" side by side
// (captions "Ok" and "Cancel" until the tool localises them).
QWidget* MakeOkPanel(QWidget* Parent, QPushButton*& Ok, QPushButton*& Cancel);

// A frame's demonstration targets: the centre of the control whose name (the
// suffix after the tool's name, in upper case) is Suffix; false for none.
bool DemoControlCentre(const std::string& Suffix,
                       std::initializer_list<std::pair<const char*, const QObject*>> Targets,
                       QPoint& Point);

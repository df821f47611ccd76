#pragma once
// Pictures shown in the display's colours: the display's ICC profile, the
// "Colour-managed display" switch, and the conversion of painted pixels from a
// picture's profile to the display's. Only what is painted is converted; the
// picture's own pixels never are.

#include "image/KvColorManagement.h"

#include <QImage>
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QWidget;

// The display side, one object for the program (KvDisplayColor()). It reads a
// screen's profile from the X root window's _ICC_PROFILE property (for the
// n-th screen after the first, _ICC_PROFILE_n), as colour managers set it; a
// screen without one, and every screen off X11, is taken as sRGB. Profiles are
// read once per screen and read again when a colour manager changes one or
// the screens change. Used on the GUI thread.
class TKvDisplayColor : public QObject {
    Q_OBJECT
public:
    TKvDisplayColor();
    ~TKvDisplayColor() override;

    // Whether pictures are converted for the display (on by default).
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // The profile of the screen Widget is on (empty: sRGB).
    const std::vector<uint8_t>& DisplayProfile(const QWidget* Widget);
    // Sets a profile used for every screen instead of what the screens say;
    // none reads the screens again. For tests, and for displays that tell nothing.
    void SetDisplayProfileOverride(std::optional<std::vector<uint8_t>> Profile);
    // Reads the screens' profiles again at the next use (and signals Changed).
    void ForgetDisplayProfiles();

    // The transform for a picture of profile PictureIcc (empty: sRGB) shown on
    // Widget's screen: the identity while the switch is off.
    std::shared_ptr<const TKvDisplayTransform> TransformFor(std::span<const uint8_t> PictureIcc,
                                                            const QWidget* Widget);
    // Converts Rect of Pixels (format 4114), painted for Widget, from PictureIcc
    // to the display's colours.
    void Convert(const TKvPixels& Pixels, const TKvRect& Rect, std::span<const uint8_t> PictureIcc,
                 const QWidget* Widget);

    // An image of Pixels (format 4114) to paint on Widget in the display's
    // colours: over the pixels themselves when nothing changes, else a converted copy.
    QImage DisplayImage(const TKvPixels& Pixels, std::span<const uint8_t> PictureIcc,
                        const QWidget* Widget);

signals:
    // What is painted looks different now: the switch or a display profile changed.
    void Changed();

private:
    class TWatcher;
    std::vector<uint8_t> ReadScreenProfile(int ScreenIndex) const;
    bool FEnabled = true;
    std::optional<std::vector<uint8_t>> FOverride;
    // Profiles read, by screen index; cleared when they may have changed.
    std::vector<std::optional<std::vector<uint8_t>>> FScreens;
    std::unique_ptr<TWatcher> FWatcher;
};

// The program's one display-colour object, made at first use.
TKvDisplayColor& KvDisplayColor();

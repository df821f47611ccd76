/*
 * Finds each screen's ICC profile and turns it, with a picture's profile, into the transform used
 * for painting. DisplayProfile reads a screen's profile from the X root window through xcb on
 * first use and caches it by screen index in FScreens. TWatcher clears that cache through
 * ForgetDisplayProfiles when a profile property on the root window changes or a screen is added or
 * removed, and every clear emits Changed so painters repaint. TransformFor, Convert and
 * DisplayImage pass that profile and the picture's to TKvDisplayTransform::Get. Without XCB, or
 * off X11, every screen reads as empty, that is sRGB.
 */
#include "image/KvDisplayColor.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#ifdef VISELLA_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

// The largest display profile read (real ones are a few kilobytes to a few megabytes).
constexpr uint32_t MaxProfileBytes = 64u << 20;

#ifdef VISELLA_HAVE_XCB
// Null before the application exists or when it does not run on X11; callers treat that as having
// no display profile.
xcb_connection_t* XConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* Connection) {
    const xcb_setup_t* setup = xcb_get_setup(Connection);
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Only the first screen's root is used; XCB_WINDOW_NONE when the server lists no screen makes
    // ReadScreenProfile give up.
    return it.rem > 0 ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

std::string PropertyName(int ScreenIndex) {
    // Screen 0 reads _ICC_PROFILE and screen 2 reads _ICC_PROFILE_2; IsProfileAtom matches both by
    // their shared prefix.
    return ScreenIndex > 0 ? "_ICC_PROFILE_" + std::to_string(ScreenIndex) : "_ICC_PROFILE";
}
#endif

} // namespace

// Hears a colour manager set or remove a screen profile (a property change on
// the root window, which Qt already listens to), and screens come and go.
class TKvDisplayColor::TWatcher : public QAbstractNativeEventFilter {
public:
    explicit TWatcher(TKvDisplayColor& Owner) : FOwner(Owner) {
        if (qGuiApp) {
            // Owner is the context of both connections, so they end when Owner is destroyed; the
            // lambdas' this is the watcher, which Owner owns.
            QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &Owner,
                             [this] { FOwner.ForgetDisplayProfiles(); });
            QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &Owner,
                             [this] { FOwner.ForgetDisplayProfiles(); });
        }
#ifdef VISELLA_HAVE_XCB
        // The filter is installed only when Qt runs on X11, where profile changes arrive as
        // property events on the root window.
        if (XConnection() && qGuiApp)
            qGuiApp->installNativeEventFilter(this);
#endif
    }
    ~TWatcher() override {
        if (qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }
    TWatcher(const TWatcher&) = delete;
    TWatcher& operator=(const TWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
#ifdef VISELLA_HAVE_XCB
        if (Type != "xcb_generic_event_t" || !Message)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(Message);
        // The mask clears the bit that marks an event sent by another client, so a property change
        // that a colour manager sends still counts.
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        xcb_connection_t* connection = XConnection();
        if (!connection || property->window != RootWindow(connection))
            return false;
        // Asks the server for the atom's name and waits for the reply, once for each property
        // change on the root window.
        if (IsProfileAtom(connection, property->atom))
            FOwner.ForgetDisplayProfiles();
#else
        (void)Type;
        (void)Message;
#endif
        // Always false, so Qt still handles every event itself.
        return false;
    }

private:
#ifdef VISELLA_HAVE_XCB
    bool IsProfileAtom(xcb_connection_t* Connection, xcb_atom_t Atom) {
        xcb_get_atom_name_reply_t* reply =
            xcb_get_atom_name_reply(Connection, xcb_get_atom_name(Connection, Atom), nullptr);
        if (!reply)
            return false;
        const std::string name(xcb_get_atom_name_name(reply),
                               static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        // A prefix test: rfind from position 0 only finds the text at the start, so every
        // _ICC_PROFILE_n matches.
        return name.rfind("_ICC_PROFILE", 0) == 0;
    }
#endif
    TKvDisplayColor& FOwner;
};

TKvDisplayColor::TKvDisplayColor() : FWatcher(std::make_unique<TWatcher>(*this)) {}

TKvDisplayColor::~TKvDisplayColor() = default;

void TKvDisplayColor::SetEnabled(bool Value) {
    // Changed is emitted only on a real change, so setting the same value triggers no repaint.
    if (FEnabled == Value)
        return;
    FEnabled = Value;
    emit Changed();
}

void TKvDisplayColor::SetDisplayProfileOverride(std::optional<std::vector<uint8_t>> Profile) {
    FOverride = std::move(Profile);
    ForgetDisplayProfiles();
}

void TKvDisplayColor::ForgetDisplayProfiles() {
    // DisplayProfile reads cleared entries again lazily; references it returned earlier are
    // invalid from here on.
    FScreens.clear();
    emit Changed();
}

std::vector<uint8_t> TKvDisplayColor::ReadScreenProfile(int ScreenIndex) const {
    std::vector<uint8_t> bytes;
#ifdef VISELLA_HAVE_XCB
    xcb_connection_t* connection = XConnection();
    if (!connection)
        return bytes;
    const std::string name = PropertyName(ScreenIndex);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom)
        return bytes;
    const xcb_atom_t profileAtom = atom->atom;
    std::free(atom);
    const xcb_window_t root = RootWindow(connection);
    if (profileAtom == xcb_atom_t{XCB_ATOM_NONE} || root == xcb_window_t{XCB_WINDOW_NONE})
        return bytes;
    // The length is counted in 32-bit units, so MaxProfileBytes / 4 asks for at most
    // MaxProfileBytes bytes.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, profileAtom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, MaxProfileBytes / 4),
                               nullptr);
    if (!reply)
        return bytes;
    // The profile is a list of 8-bit values; anything else is no profile.
    const int length = xcb_get_property_value_length(reply);
    // A nonzero bytes_after means the property was longer than requested; such a truncated profile
    // is dropped.
    if (reply->format == 8 && length > 0 && reply->bytes_after == 0) {
        const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
        bytes.assign(data, data + length);
    }
    std::free(reply);
#else
    (void)ScreenIndex;
#endif
    return bytes;
}

const std::vector<uint8_t>& TKvDisplayColor::DisplayProfile(const QWidget* Widget) {
    if (FOverride)
        return *FOverride;
    int index = 0;
    if (Widget && qGuiApp) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        // indexOf gives -1 for a screen not in the list, which falls back to screen 0; without a
        // widget, screen 0 is used too.
        index = std::max(0, static_cast<int>(screens.indexOf(Widget->screen())));
    }
    if (FScreens.size() <= static_cast<std::size_t>(index))
        FScreens.resize(static_cast<std::size_t>(index) + 1);
    auto& profile = FScreens[static_cast<std::size_t>(index)];
    // An empty result is cached as well, so a screen without a profile is not asked again until
    // the cache is cleared.
    if (!profile)
        profile = ReadScreenProfile(index);
    return *profile;
}

std::shared_ptr<const TKvDisplayTransform>
TKvDisplayColor::TransformFor(std::span<const uint8_t> PictureIcc, const QWidget* Widget) {
    if (!FEnabled)
        return TKvDisplayTransform::Get({}, {});
    return TKvDisplayTransform::Get(PictureIcc, DisplayProfile(Widget));
}

void TKvDisplayColor::Convert(const TKvPixels& Pixels, const TKvRect& Rect,
                              std::span<const uint8_t> PictureIcc, const QWidget* Widget) {
    if (FEnabled)
        TransformFor(PictureIcc, Widget)->Convert(Pixels, Rect);
}

QImage TKvDisplayColor::DisplayImage(const TKvPixels& Pixels, std::span<const uint8_t> PictureIcc,
                                     const QWidget* Widget) {
    if (!Pixels.Bits || Pixels.PixelFormat != KvPixelFormat24 || Pixels.Width <= 0 ||
        Pixels.Height <= 0)
        return {};
    // This QImage wraps Pixels.Bits without copying, so it is valid only while those pixels live
    // and keep their layout.
    const QImage over(static_cast<const uchar*>(Pixels.Bits), Pixels.Width, Pixels.Height,
                      Pixels.LineSize, QImage::Format_BGR888);
    const auto transform = TransformFor(PictureIcc, Widget);
    if (transform->IsIdentity())
        return over;
    QImage copy = over.copy();
    // When the copy cannot be allocated, the picture is painted unconverted rather than not at
    // all.
    if (copy.isNull())
        return over;
    TKvPixels target;
    // target describes the copy's own buffer, so the in-place conversion never touches the
    // picture's pixels.
    InitPixels(target, TKvRect{0, 0, copy.width(), copy.height()}, copy.bits(), KvPixelFormat24,
               static_cast<int32_t>(copy.bytesPerLine()));
    transform->Convert(target, target.GetBounds());
    return copy;
}

TKvDisplayColor& KvDisplayColor() {
    // Made on the first call (a local static is initialised only once, even across threads) and
    // never destroyed.
    static TKvDisplayColor* instance = new TKvDisplayColor;
    return *instance;
}

#include "moc_KvDisplayColor.cpp"

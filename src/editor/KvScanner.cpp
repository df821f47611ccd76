#include "editor/KvScanner.h"

#include "image/KvBitmap.h"
#include "image/KvGPUtils.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>

namespace {

// SANE is one per process: the scanner objects share it, and the last one
// that started it exits it.
std::mutex SaneLock;
int SaneUsers = 0;
// A worker is still inside a backend that ignored sane_cancel: SANE must not
// be exited (its code unloaded) under it.
bool SaneWedged = false;

// A device may take this long to honour sane_cancel before it counts as stuck.
constexpr std::chrono::milliseconds MinCancelGrace{std::chrono::seconds(10)};
// How often the calling thread wakes during a scan to report progress.
constexpr std::chrono::milliseconds ProgressInterval{50};
// A device with three-pass colour sends one frame per colour; more is nonsense.
constexpr int MaxFrames = 3;
// One sane_read asks for at most this many bytes.
constexpr std::size_t MaxReadBytes = std::size_t(1) << 20;
// Rows allocated at first for a picture whose height the device does not know.
constexpr int64_t UnknownHeightRows = 256;

std::string StatusText(SANE_Status Status) {
    const char* text = sane_strstatus(Status);
    return text ? text : "Unknown SANE status";
}

std::string Trimmed(const char* Text) {
    std::string s = Text ? Text : "";
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() &&
           std::equal(Prefix.begin(), Prefix.end(), Text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool ContainsNoCase(const std::string& Text, const std::string& Part) {
    for (std::size_t i = 0; i + Part.size() <= Text.size(); ++i)
        if (StartsWithNoCase(Text.substr(i), Part))
            return true;
    return false;
}

// The menu caption of a device: vendor and model (the model alone when it
// already starts with the vendor), else the device name.
std::string DisplayNameOf(const SANE_Device& Device) {
    const std::string vendor = Trimmed(Device.vendor);
    const std::string model = Trimmed(Device.model);
    std::string caption;
    if (model.empty())
        caption = vendor;
    else if (vendor.empty() || StartsWithNoCase(model, vendor))
        caption = model;
    else
        caption = vendor + " " + model;
    return caption.empty() ? std::string(Device.name) : caption;
}

// ---------------------------------------------------------------------------
// Device options by name.

struct TOption {
    SANE_Int Index = 0;
    const SANE_Option_Descriptor* Descriptor = nullptr;
    explicit operator bool() const { return Descriptor != nullptr; }
};

// Looks the option up afresh: setting an option may reload the descriptors.
TOption FindOption(SANE_Handle Handle, const char* Name) {
    SANE_Int count = 0;
    if (sane_control_option(Handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return {};
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = sane_get_option_descriptor(Handle, i);
        if (d && d->name && std::strcmp(d->name, Name) == 0)
            return {i, d};
    }
    return {};
}

bool CanSet(const TOption& Option) {
    return Option && SANE_OPTION_IS_SETTABLE(Option.Descriptor->cap) &&
           SANE_OPTION_IS_ACTIVE(Option.Descriptor->cap);
}

bool IsNumber(const TOption& Option) {
    return Option.Descriptor->type == SANE_TYPE_INT || Option.Descriptor->type == SANE_TYPE_FIXED;
}

// The number of words of a numeric or boolean option (arrays have several);
// 0 for a size no device would report.
std::size_t WordCount(const SANE_Option_Descriptor& Descriptor) {
    if (Descriptor.size <= 0 || Descriptor.size > 65536)
        return 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(Descriptor.size) / sizeof(SANE_Word));
}

double WordToValue(const SANE_Option_Descriptor& Descriptor, SANE_Word Word) {
    return Descriptor.type == SANE_TYPE_FIXED ? SANE_UNFIX(Word) : static_cast<double>(Word);
}

SANE_Word ValueToWord(const SANE_Option_Descriptor& Descriptor, double Value) {
    if (Descriptor.type == SANE_TYPE_FIXED)
        return SANE_FIX(std::clamp(Value, -32767.0, 32767.0));
    return static_cast<SANE_Word>(std::lround(std::clamp(Value, -2147483647.0, 2147483647.0)));
}

SANE_Status SetWords(SANE_Handle Handle, const TOption& Option, SANE_Word Word) {
    const std::size_t count = WordCount(*Option.Descriptor);
    if (count == 0)
        return SANE_STATUS_INVAL;
    std::vector<SANE_Word> words(count, Word);
    return sane_control_option(Handle, Option.Index, SANE_ACTION_SET_VALUE, words.data(), nullptr);
}

SANE_Status SetString(SANE_Handle Handle, const TOption& Option, const std::string& Value) {
    const SANE_Int size = Option.Descriptor->size;
    if (size <= 0 || static_cast<std::size_t>(size) <= Value.size() || size > 65536)
        return SANE_STATUS_INVAL;
    std::vector<char> text(static_cast<std::size_t>(size), '\0');
    std::memcpy(text.data(), Value.data(), Value.size());
    return sane_control_option(Handle, Option.Index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
}

// The smallest and largest value a numeric option allows; false when it
// names no limits.
bool Limits(const SANE_Option_Descriptor& Descriptor, double& Lowest, double& Highest) {
    if (Descriptor.constraint_type == SANE_CONSTRAINT_RANGE && Descriptor.constraint.range) {
        Lowest = WordToValue(Descriptor, Descriptor.constraint.range->min);
        Highest = WordToValue(Descriptor, Descriptor.constraint.range->max);
        return Lowest <= Highest;
    }
    if (Descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST &&
        Descriptor.constraint.word_list && Descriptor.constraint.word_list[0] > 0) {
        const SANE_Word* list = Descriptor.constraint.word_list;
        Lowest = std::numeric_limits<double>::max();
        Highest = std::numeric_limits<double>::lowest();
        for (SANE_Int i = 1; i <= list[0]; ++i) {
            Lowest = std::min(Lowest, WordToValue(Descriptor, list[i]));
            Highest = std::max(Highest, WordToValue(Descriptor, list[i]));
        }
        return true;
    }
    return false;
}

// The allowed value nearest to Wanted.
double NearestAllowed(const SANE_Option_Descriptor& Descriptor, double Wanted) {
    if (Descriptor.constraint_type == SANE_CONSTRAINT_RANGE && Descriptor.constraint.range) {
        double lowest = 0, highest = 0;
        if (!Limits(Descriptor, lowest, highest))
            return Wanted;
        double value = std::clamp(Wanted, lowest, highest);
        const double quant = WordToValue(Descriptor, Descriptor.constraint.range->quant);
        if (quant > 0)
            value = std::min(highest, lowest + std::round((value - lowest) / quant) * quant);
        return value;
    }
    if (Descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST &&
        Descriptor.constraint.word_list && Descriptor.constraint.word_list[0] > 0) {
        const SANE_Word* list = Descriptor.constraint.word_list;
        double best = WordToValue(Descriptor, list[1]);
        for (SANE_Int i = 2; i <= list[0]; ++i) {
            const double value = WordToValue(Descriptor, list[i]);
            if (std::fabs(value - Wanted) < std::fabs(best - Wanted))
                best = value;
        }
        return best;
    }
    return Wanted;
}

bool Allows(const SANE_Option_Descriptor& Descriptor, double Value) {
    if (Descriptor.constraint_type == SANE_CONSTRAINT_NONE)
        return true;
    return NearestAllowed(Descriptor, Value) == Value;
}

// Colour, 8 bits, the resolution nearest to Resolution and the whole scan
// area, each where the device lets it be set. A device that refuses keeps its
// own value: defaults are a wish, not a condition.
void SetDefaults(SANE_Handle Handle, double Resolution) {
    if (TOption mode = FindOption(Handle, SANE_NAME_SCAN_MODE);
        CanSet(mode) && mode.Descriptor->type == SANE_TYPE_STRING &&
        mode.Descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
        mode.Descriptor->constraint.string_list) {
        std::string colour;
        for (const SANE_String_Const* s = mode.Descriptor->constraint.string_list; *s; ++s) {
            if (std::strcmp(*s, SANE_VALUE_SCAN_MODE_COLOR) == 0) {
                colour = *s;
                break;
            }
            if (colour.empty() && (ContainsNoCase(*s, "color") || ContainsNoCase(*s, "colour")))
                colour = *s; // "24bit Color" and the like
        }
        if (!colour.empty())
            SetString(Handle, mode, colour);
    }
    if (TOption depth = FindOption(Handle, SANE_NAME_BIT_DEPTH);
        CanSet(depth) && depth.Descriptor->type == SANE_TYPE_INT && Allows(*depth.Descriptor, 8))
        SetWords(Handle, depth, 8);
    if (TOption resolution = FindOption(Handle, SANE_NAME_SCAN_RESOLUTION);
        CanSet(resolution) && IsNumber(resolution))
        SetWords(Handle, resolution,
                 ValueToWord(*resolution.Descriptor,
                             NearestAllowed(*resolution.Descriptor, Resolution)));
    // The top-left corner first, so that the bottom-right one may go to its maximum.
    for (const char* name :
         {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y}) {
        TOption corner = FindOption(Handle, name);
        double lowest = 0, highest = 0;
        if (!CanSet(corner) || !IsNumber(corner) || !Limits(*corner.Descriptor, lowest, highest))
            continue;
        const bool topLeft = name[0] == 't';
        SetWords(Handle, corner, ValueToWord(*corner.Descriptor, topLeft ? lowest : highest));
    }
}

bool ParseBool(const std::string& Text, SANE_Word& Value) {
    std::string t = Text;
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "yes" || t == "true" || t == "on" || t == "1")
        Value = SANE_TRUE;
    else if (t == "no" || t == "false" || t == "off" || t == "0")
        Value = SANE_FALSE;
    else
        return false;
    return true;
}

bool ParseNumber(const std::string& Text, double& Value) {
    if (Text.empty() || std::isspace(static_cast<unsigned char>(Text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    Value = std::strtod(Text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(Value);
}

// Sets one option from its text (see TKvScanner::SetDeviceOption).
bool SetOptionText(SANE_Handle Handle, const std::string& Name, const std::string& Value,
                   std::string& Error) {
    const TOption option = FindOption(Handle, Name.c_str());
    const std::string quoted = "\"" + Name + "\"";
    if (!option) {
        Error = "The scanner has no option " + quoted + ".";
        return false;
    }
    if (!CanSet(option)) {
        Error = "The scanner's option " + quoted + " cannot be set now.";
        return false;
    }
    const SANE_Option_Descriptor& d = *option.Descriptor;
    SANE_Status status = SANE_STATUS_GOOD;
    switch (d.type) {
    case SANE_TYPE_BOOL: {
        SANE_Word word = SANE_FALSE;
        if (!ParseBool(Value, word)) {
            Error = "The scanner's option " + quoted + " takes yes or no, not \"" + Value + "\".";
            return false;
        }
        status = SetWords(Handle, option, word);
        break;
    }
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
        double number = 0;
        if (!ParseNumber(Value, number)) {
            Error = "The scanner's option " + quoted + " takes a number, not \"" + Value + "\".";
            return false;
        }
        status = SetWords(Handle, option, ValueToWord(d, number));
        break;
    }
    case SANE_TYPE_STRING:
        status = SetString(Handle, option, Value);
        break;
    case SANE_TYPE_BUTTON:
        status = sane_control_option(Handle, option.Index, SANE_ACTION_SET_VALUE, nullptr, nullptr);
        break;
    default:
        Error = "The scanner's option " + quoted + " holds no value.";
        return false;
    }
    if (status != SANE_STATUS_GOOD) {
        Error = "The scanner refuses \"" + Value + "\" for its option " + quoted + ": " +
                StatusText(status) + ".";
        return false;
    }
    return true;
}

// The resolution the device will scan at, in dots per inch; 0 when it does
// not say.
double ReadResolution(SANE_Handle Handle) {
    const TOption option = FindOption(Handle, SANE_NAME_SCAN_RESOLUTION);
    if (!option || !IsNumber(option) || !SANE_OPTION_IS_ACTIVE(option.Descriptor->cap))
        return 0;
    const std::size_t count = WordCount(*option.Descriptor);
    if (count == 0)
        return 0;
    std::vector<SANE_Word> words(count, 0);
    if (sane_control_option(Handle, option.Index, SANE_ACTION_GET_VALUE, words.data(), nullptr) !=
        SANE_STATUS_GOOD)
        return 0;
    const double value = WordToValue(*option.Descriptor, words[0]);
    return value > 0 && value < 1e6 ? value : 0;
}

// ---------------------------------------------------------------------------
// Frames into colour rows.

// A frame's layout as the device reports it, checked.
struct TFrameLayout {
    SANE_Frame Format = SANE_FRAME_GRAY;
    int Depth = 8;
    int Width = 0;
    int Lines = 0; // -1: not known before the frame ends
    std::size_t LineBytes = 0;
};

bool IsSingleColour(SANE_Frame Format) {
    return Format == SANE_FRAME_RED || Format == SANE_FRAME_GREEN || Format == SANE_FRAME_BLUE;
}

bool CheckParameters(const SANE_Parameters& P, TFrameLayout& Layout, std::string& Error) {
    if (P.format != SANE_FRAME_GRAY && P.format != SANE_FRAME_RGB && !IsSingleColour(P.format)) {
        Error = "The scanner sends frames of a kind this program does not read (" +
                std::to_string(P.format) + ").";
        return false;
    }
    if (P.depth != 1 && P.depth != 8 && P.depth != 16) {
        Error = "The scanner sends " + std::to_string(P.depth) +
                " bits per sample, which this program does not read.";
        return false;
    }
    if (P.pixels_per_line <= 0 || P.lines == 0 || P.lines < -1) {
        Error = "The scanner reports a picture of " + std::to_string(P.pixels_per_line) + " x " +
                std::to_string(P.lines) + " pixels.";
        return false;
    }
    const uint64_t width = static_cast<uint64_t>(P.pixels_per_line);
    const uint64_t height = P.lines > 0 ? static_cast<uint64_t>(P.lines) : 1;
    if (width * 3 * height > MaxDecodeBytes()) {
        Error = "The scanner reports a picture of " + std::to_string(P.pixels_per_line) + " x " +
                (P.lines > 0 ? std::to_string(P.lines) : std::string("?")) +
                " pixels, too large to take.";
        return false;
    }
    const uint64_t channels = P.format == SANE_FRAME_RGB ? 3 : 1;
    const uint64_t needed = (width * channels * static_cast<uint64_t>(P.depth) + 7) / 8;
    // Devices pad lines by a few bytes or pixels; anything far beyond is nonsense.
    if (P.bytes_per_line <= 0 || static_cast<uint64_t>(P.bytes_per_line) < needed ||
        static_cast<uint64_t>(P.bytes_per_line) > needed * 4 + 4096) {
        Error = "The scanner reports " + std::to_string(P.bytes_per_line) + " bytes per line for " +
                std::to_string(P.pixels_per_line) + " pixels.";
        return false;
    }
    Layout.Format = P.format;
    Layout.Depth = P.depth;
    Layout.Width = P.pixels_per_line;
    Layout.Lines = P.lines;
    Layout.LineBytes = static_cast<std::size_t>(P.bytes_per_line);
    return true;
}

// Sample I of a row as an 8-bit intensity. A 1-bit sample is 0 or 255 (grey
// line art, where a set bit is black, is inverted by the caller); 16-bit
// samples are in the machine's byte order.
template <int Depth>
inline uint8_t Sample(const uint8_t* Row, std::size_t I) {
    if constexpr (Depth == 8) {
        return Row[I];
    } else if constexpr (Depth == 16) {
        uint16_t value;
        std::memcpy(&value, Row + 2 * I, 2);
        return static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
    } else {
        return ((Row[I >> 3] >> (7 - (I & 7))) & 1) ? 255 : 0;
    }
}

template <int Depth>
void ConvertRow(SANE_Frame Format, const uint8_t* In, uint8_t* Out, int Width) {
    const std::size_t w = static_cast<std::size_t>(Width);
    switch (Format) {
    case SANE_FRAME_GRAY:
        for (std::size_t x = 0; x < w; ++x) {
            uint8_t v = Sample<Depth>(In, x);
            if constexpr (Depth == 1)
                v = static_cast<uint8_t>(255 - v); // line art: a set bit is black
            Out[3 * x] = Out[3 * x + 1] = Out[3 * x + 2] = v;
        }
        break;
    case SANE_FRAME_RGB:
        for (std::size_t x = 0; x < w; ++x) {
            Out[3 * x + 2] = Sample<Depth>(In, 3 * x);
            Out[3 * x + 1] = Sample<Depth>(In, 3 * x + 1);
            Out[3 * x] = Sample<Depth>(In, 3 * x + 2);
        }
        break;
    default: {
        // One colour of a three-pass scan into its byte of blue-green-red.
        const std::size_t c = Format == SANE_FRAME_RED ? 2 : Format == SANE_FRAME_GREEN ? 1 : 0;
        for (std::size_t x = 0; x < w; ++x)
            Out[3 * x + c] = Sample<Depth>(In, x);
        break;
    }
    }
}

void ConvertRow(const TFrameLayout& Layout, const uint8_t* In, uint8_t* Out) {
    switch (Layout.Depth) {
    case 1:
        ConvertRow<1>(Layout.Format, In, Out, Layout.Width);
        break;
    case 16:
        ConvertRow<16>(Layout.Format, In, Out, Layout.Width);
        break;
    default:
        ConvertRow<8>(Layout.Format, In, Out, Layout.Width);
        break;
    }
}

// ---------------------------------------------------------------------------
// One scan: frames read on a worker thread while the calling thread reports
// progress and watches for a device that stopped sending.

int64_t Now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

struct TScanSession {
    SANE_Handle Handle = nullptr;

    // Written by the worker; read by the caller once Done.
    TKvPixelBuffer Picture; // Width x capacity rows, format 4114
    int Height = 0;         // rows received (the most of any frame)
    SANE_Status Status = SANE_STATUS_GOOD;
    std::string Error; // set with a failure other than a status of SANE

    // Shared while the scan runs.
    std::atomic<uint64_t> BytesRead{0};
    std::atomic<uint64_t> BytesExpected{0}; // 0 while the size is unknown
    std::atomic<int64_t> LastActivity{0};
    std::atomic<bool> CancelRequested{false};

    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false; // guarded by Lock

    void Touch() { LastActivity = Now(); }
    double Fraction() const {
        const uint64_t expected = BytesExpected;
        if (expected == 0)
            return -1;
        return std::min(1.0, static_cast<double>(BytesRead) / static_cast<double>(expected));
    }
};

// Row Y of the picture, growing the picture when the device sends more rows
// than it announced (or announced none).
uint8_t* PictureRow(TScanSession& S, int Y, std::string& Error) {
    if (Y >= S.Picture.Height) {
        const uint64_t rowBytes = static_cast<uint64_t>(S.Picture.Width) * 3;
        const int64_t maxRows =
            static_cast<int64_t>(std::min<uint64_t>(MaxDecodeBytes() / rowBytes, INT32_MAX));
        if (Y >= maxRows) {
            Error = "The scanner sends a picture of " + std::to_string(S.Picture.Width) +
                    " pixels by more than " + std::to_string(maxRows) +
                    " lines, too large to take.";
            return nullptr;
        }
        const int64_t rows = std::clamp<int64_t>(int64_t(S.Picture.Height) * 2, Y + 1, maxRows);
        try {
            S.Picture.SetBounds(TKvRect{0, 0, S.Picture.Width, static_cast<int32_t>(rows)}, true);
        } catch (const std::bad_alloc&) {
            Error = "There is not enough memory for the scanned picture.";
            return nullptr;
        }
    }
    return S.Picture.PixelAt(0, Y);
}

// Reads one frame to its end. False on an error of the device (Status) or of
// the picture (Error), or when cancelled.
bool ReadFrame(TScanSession& S, const TFrameLayout& Layout) {
    std::vector<uint8_t> row(Layout.LineBytes);
    std::size_t filled = 0;
    int y = 0;
    for (;;) {
        if (S.CancelRequested) {
            S.Status = SANE_STATUS_CANCELLED;
            return false;
        }
        const std::size_t wanted = std::min(Layout.LineBytes - filled, MaxReadBytes);
        SANE_Int length = 0;
        const SANE_Status status =
            sane_read(S.Handle, row.data() + filled, static_cast<SANE_Int>(wanted), &length);
        if (status == SANE_STATUS_EOF)
            break;
        if (status != SANE_STATUS_GOOD) {
            S.Status = status;
            return false;
        }
        if (length < 0 || static_cast<std::size_t>(length) > wanted) {
            S.Error = "The scanner sent a block of " + std::to_string(length) +
                      " bytes where at most " + std::to_string(wanted) + " were asked for.";
            return false;
        }
        if (length == 0) {
            // Nothing yet, though the device should have blocked: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        S.Touch();
        S.BytesRead += static_cast<uint64_t>(length);
        filled += static_cast<std::size_t>(length);
        if (filled < Layout.LineBytes)
            continue;
        uint8_t* out = PictureRow(S, y, S.Error);
        if (!out)
            return false;
        ConvertRow(Layout, row.data(), out);
        ++y;
        filled = 0;
    }
    // A partial last line (a device that stopped short) is dropped.
    S.Height = std::max(S.Height, y);
    return true;
}

// Every frame of one picture: one for grey or colour, three for three-pass
// colour. The caller ends the scan with sane_cancel afterwards.
void RunScan(TScanSession& S) {
    TFrameLayout first;
    for (int frame = 0;; ++frame) {
        if (S.CancelRequested) {
            S.Status = SANE_STATUS_CANCELLED;
            return;
        }
        if (frame == MaxFrames) {
            S.Error = "The scanner sends more frames than a colour picture has.";
            return;
        }
        S.Touch();
        SANE_Status status = sane_start(S.Handle);
        if (status != SANE_STATUS_GOOD) {
            S.Status = status;
            return;
        }
        S.Touch();
        SANE_Parameters parameters{};
        status = sane_get_parameters(S.Handle, &parameters);
        if (status != SANE_STATUS_GOOD) {
            S.Status = status;
            return;
        }
        TFrameLayout layout;
        if (!CheckParameters(parameters, layout, S.Error))
            return;
        if (frame == 0) {
            first = layout;
            const int64_t rows = layout.Lines > 0 ? layout.Lines : UnknownHeightRows;
            try {
                S.Picture.Allocate(KvPixelFormat24,
                                   TKvRect{0, 0, layout.Width, static_cast<int32_t>(rows)});
            } catch (const std::bad_alloc&) {
                S.Error = "There is not enough memory for the scanned picture.";
                return;
            }
            if (layout.Lines > 0)
                S.BytesExpected = static_cast<uint64_t>(layout.LineBytes) *
                                  static_cast<uint64_t>(layout.Lines) *
                                  (IsSingleColour(layout.Format) ? 3 : 1);
        } else if (layout.Width != first.Width || !IsSingleColour(layout.Format) ||
                   !IsSingleColour(first.Format)) {
            S.Error = "The scanner's frames do not make one picture.";
            return;
        }
        if (!ReadFrame(S, layout))
            return;
        if (parameters.last_frame)
            return;
    }
}

// Removes a file on every path out, unless released.
struct TFileGuard {
    std::string Name;
    ~TFileGuard() {
        if (!Name.empty())
            ::unlink(Name.c_str());
    }
};

// Writes the rows as a 24-bit BMP file of a new name in Folder.
bool WriteTransferFile(const std::string& Folder, const TKvPixels& Picture, int Height,
                       double Resolution, std::string& FileName, std::string& Error) {
    std::string folder = Folder;
    if (folder.empty()) {
        std::error_code code;
        folder = std::filesystem::temp_directory_path(code).string();
        if (code)
            folder = "/tmp";
    }
    std::string name = folder + "/visella-scan-XXXXXX.bmp";
    const int handle = ::mkstemps(name.data(), 4);
    if (handle < 0) {
        Error = "Cannot create the transfer file in " + folder + ": " + std::strerror(errno) + ".";
        return false;
    }
    ::close(handle);
    TFileGuard guard{name};
    std::string error;
    auto bitmap = TKvGPBitmap::FromPixels(Picture.Width, Height, Picture.LineSize, KvPixelFormat24,
                                          Picture.Bits, error);
    if (bitmap && Resolution > 0)
        bitmap->SetResolution(Resolution, Resolution);
    if (!bitmap || !bitmap->Save(name, TKvImageFormat::Bmp, -1, error)) {
        Error = "Cannot write the transfer file " + name + ": " + error;
        return false;
    }
    guard.Name.clear();
    FileName = name;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

std::string SaneConfigFolders(const char* Configured) {
    // SANE's own default, where the system's packages install its files.
    static const char SystemFolder[] = "/etc/sane.d";
    if (!Configured)
        return SystemFolder;
    std::string folders, entry;
    const std::string text = Configured;
    // Only absolute folders: "." or any relative entry would be looked up in
    // the folder the program happens to run in.
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        entry = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!entry.empty() && entry.front() == '/')
            folders += (folders.empty() ? "" : ":") + entry;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // A trailing ':' asks SANE to add its default folders, which begin with
    // the current folder: the system's folder is added instead.
    if (text.empty() || text.back() == ':' || folders.empty())
        folders += (folders.empty() ? "" : ":") + std::string(SystemFolder);
    return folders;
}

TKvScanner::TKvScanner() = default;

TKvScanner::~TKvScanner() {
    if (!FSaneStarted)
        return;
    std::lock_guard lock(SaneLock);
    if (--SaneUsers == 0 && !SaneWedged)
        sane_exit();
}

bool TKvScanner::StartSane(std::string& Error) {
    if (FSaneStarted)
        return true;
    std::lock_guard lock(SaneLock);
    if (SaneUsers == 0) {
        // SANE's default search begins with the current folder, where files
        // planted by anyone would choose the backends: it is told where to
        // look instead.
        const char* configured = std::getenv("SANE_CONFIG_DIR");
        const std::string folders = SaneConfigFolders(configured);
        if (!configured || folders != configured)
            ::setenv("SANE_CONFIG_DIR", folders.c_str(), 1);
        SANE_Int version = 0;
        const SANE_Status status = sane_init(&version, nullptr);
        if (status != SANE_STATUS_GOOD) {
            Error = "Scanning is not available: " + StatusText(status) + ".";
            return false;
        }
    }
    ++SaneUsers;
    FSaneStarted = true;
    return true;
}

std::vector<TKvScanSource> TKvScanner::Sources() {
    std::vector<TKvScanSource> sources;
    std::string error;
    if (!StartSane(error))
        return sources;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices)
        return sources;
    for (; *devices; ++devices) {
        const SANE_Device& device = **devices;
        if (!device.name || !*device.name)
            continue;
        sources.push_back({device.name, DisplayNameOf(device)});
    }
    // Two devices of one model: the device names tell them apart.
    std::vector<bool> shared(sources.size(), false);
    for (std::size_t i = 0; i < sources.size(); ++i)
        for (std::size_t j = i + 1; j < sources.size(); ++j)
            if (sources[i].DisplayName == sources[j].DisplayName)
                shared[i] = shared[j] = true;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (shared[i] && sources[i].DisplayName != sources[i].Name)
            sources[i].DisplayName += " (" + sources[i].Name + ")";
    return sources;
}

void TKvScanner::SetDeviceOption(const std::string& Name, const std::string& Value) {
    for (auto& option : FDeviceOptions)
        if (option.first == Name) {
            option.second = Value;
            return;
        }
    FDeviceOptions.emplace_back(Name, Value);
}

bool TKvScanner::Acquire(const std::string& Source, std::string& TransferFile, bool& Cancelled,
                         std::string& Error) {
    TransferFile.clear();
    Cancelled = false;
    Error.clear();
    if (!StartSane(Error))
        return false;

    SANE_Handle handle = nullptr;
    SANE_Status status = sane_open(Source.c_str(), &handle);
    if (status != SANE_STATUS_GOOD || !handle) {
        Error = "Cannot open the scanner \"" + Source + "\": " + StatusText(status) + ".";
        return false;
    }
    // Closes the device on every path out, unless a stuck worker still uses it.
    struct THandleGuard {
        SANE_Handle Handle;
        ~THandleGuard() {
            if (Handle)
                sane_close(Handle);
        }
    } handleGuard{handle};

    SetDefaults(handle, Resolution);
    for (const auto& [name, value] : FDeviceOptions)
        if (!SetOptionText(handle, name, value, Error))
            return false;
    const double dpi = ReadResolution(handle);

    auto session = std::make_shared<TScanSession>();
    session->Handle = handle;
    session->Touch();
    std::thread worker([session] {
        RunScan(*session);
        std::lock_guard lock(session->Lock);
        session->Done = true;
        session->Finished.notify_all();
    });

    bool userCancelled = false;
    bool stalled = false;
    std::exception_ptr progressFailure;
    int64_t cancelledAt = 0;
    const int64_t timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::max(Timeout, std::chrono::milliseconds(1)))
                                .count();
    const int64_t grace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::max(Timeout, MinCancelGrace))
                              .count();
    std::unique_lock lock(session->Lock);
    while (!session->Done) {
        session->Finished.wait_for(lock, ProgressInterval);
        if (session->Done)
            break;
        lock.unlock();
        const int64_t now = Now();
        if (!session->CancelRequested) {
            try {
                userCancelled = OnProgress && !OnProgress(session->Fraction());
            } catch (...) {
                // Stop the scan first; the exception goes on once the device is free.
                progressFailure = std::current_exception();
                userCancelled = true;
            }
            if (!userCancelled && now - session->LastActivity > timeout)
                stalled = true;
            if (userCancelled || stalled) {
                session->CancelRequested = true;
                cancelledAt = Now();
                sane_cancel(handle);
            }
        } else if (now - cancelledAt > grace) {
            // The backend ignores the cancel: leave the worker to it and never
            // touch the device or exit SANE again.
            worker.detach();
            handleGuard.Handle = nullptr;
            std::lock_guard saneLock(SaneLock);
            SaneWedged = true;
            Error = "The scanner \"" + Source + "\" does not answer.";
            return false;
        }
        lock.lock();
    }
    lock.unlock();
    worker.join();
    sane_cancel(handle); // ends the scan, as every completed scan must
    if (progressFailure)
        std::rethrow_exception(progressFailure);

    if (stalled) {
        Error = "The scanner \"" + Source + "\" stopped sending data.";
        return false;
    }
    if (userCancelled || session->Status == SANE_STATUS_CANCELLED) {
        Cancelled = true;
        Error = StatusText(SANE_STATUS_CANCELLED) + ".";
        return false;
    }
    if (session->Status != SANE_STATUS_GOOD) {
        Error = "The scanner \"" + Source + "\" failed: " + StatusText(session->Status) + ".";
        return false;
    }
    if (!session->Error.empty()) {
        Error = session->Error;
        return false;
    }
    if (session->Height == 0) {
        Error = "The scanner \"" + Source + "\" sent no picture.";
        return false;
    }
    return WriteTransferFile(TransferFolder, session->Picture, session->Height, dpi, TransferFile,
                             Error);
}

// The filter library VisellaPlugin.8bf: its property list, its entry point and
// the one filter object, which lives from library load to unload.

#include "plugin/ExternalPhotoshopFilter.h"
#include "plugin/PIAbout.h"
#include "plugin/PIFilter.h"
#include "plugin/RegUtils.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

// Builds the property list: a 16-bit 1, a 32-bit version 0 and the property
// count, then each property as vendor and key (four characters each, stored
// last character first), an identifier 0, the data's length and the data
// padded with zeros to a multiple of 4 bytes. Little-endian throughout.
template <std::size_t N>
class TPIPLBuilder {
public:
    constexpr TPIPLBuilder() {
        Int16(1);
        Int32(0);
        Int32(8);
    }
    // Data given as written, from a string literal (without its terminator
    // unless Terminated).
    constexpr void Property(std::string_view Key, std::string_view Data, bool Terminated = false) {
        Code("8BIM");
        Code(Key);
        Int32(0);
        const auto Length = static_cast<uint32_t>(Data.size() + (Terminated ? 1 : 0));
        Int32(Length);
        for (char C : Data)
            Byte(static_cast<uint8_t>(C));
        if (Terminated)
            Byte(0);
        Pad(Length);
    }
    // A string with a length byte in front.
    constexpr void PascalString(std::string_view Key, std::string_view Text) {
        char Data[256] = {};
        Data[0] = static_cast<char>(Text.size());
        for (std::size_t i = 0; i < Text.size(); ++i)
            Data[i + 1] = Text[i];
        Property(Key, std::string_view(Data, Text.size() + 1));
    }
    // The four characters of Value, stored last first.
    constexpr void Code(std::string_view Value) {
        for (std::size_t i = 4; i-- > 0;)
            Byte(static_cast<uint8_t>(Value[i]));
    }
    constexpr std::size_t Size() const { return FSize; }
    constexpr std::array<uint8_t, N> Bytes() const { return FBytes; }

private:
    constexpr void Byte(uint8_t Value) { FBytes[FSize++] = Value; }
    constexpr void Int16(uint16_t Value) {
        Byte(static_cast<uint8_t>(Value));
        Byte(static_cast<uint8_t>(Value >> 8));
    }
    constexpr void Int32(uint32_t Value) {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<uint8_t>(Value >> (8 * i)));
    }
    constexpr void Pad(uint32_t Length) {
        for (uint32_t i = Length; i % 4 != 0; ++i)
            Byte(0);
    }

    std::array<uint8_t, N> FBytes{};
    std::size_t FSize = 0;
};

constexpr std::size_t PIPLSize = 242;

constexpr TPIPLBuilder<PIPLSize> BuildPIPL() {
    TPIPLBuilder<PIPLSize> List;
    List.Property("kind", "MFB8"); // '8BFM', a filter, stored last character first
    List.PascalString("name", "Visella...");
    List.PascalString("catg", "Korvane");
    List.Property("vers", std::string_view("\x05\x00\x02\x00", 4));
    List.Property("wx86", "ENTRYPOINT", true);
    List.Property("mode", std::string_view("\x10\x00\x00\x00", 4)); // RGB colour only
    List.Property("enbl", "in (PSHOP_ImageMode,RGBMode)", true);
    // Seven filter cases, each straight data in and out, flags 6.
    List.Property("fici", std::string_view("\x01\x01\x06\x00\x01\x01\x06\x00\x01\x01\x06\x00"
                                           "\x01\x01\x06\x00\x01\x01\x06\x00\x01\x01\x06\x00"
                                           "\x01\x01\x06\x00",
                                           28));
    return List;
}

static_assert(BuildPIPL().Size() == PIPLSize, "the property list fills its array exactly");

std::unique_ptr<TPhotoshopFilter> Filter;

__attribute__((constructor)) void LoadLibrary() {
    Filter = std::make_unique<TExternalPhotoshopFilter>(
        ReadProgramPath(),
        "Visella Plug-in\nVersion: 2.14.2\nRetouches the picture in the Visella editor.",
        "About Visella Plug-in");
    Filter->Initialize();
}

__attribute__((destructor)) void UnloadLibrary() {
    Filter.reset();
}

} // namespace

// The property list, in a section of its own so that a host reads it from the
// file without loading the library.
extern "C" __attribute__((visibility("default"), used, section(".pipl")))
const std::array<uint8_t, PIPLSize>
    PIPL = BuildPIPL().Bytes();

extern "C" __attribute__((visibility("default"))) void ENTRYPOINT(int16_t Selector, void* Record,
                                                                  intptr_t*, int16_t* Result) {
    if (!Result)
        return;
    *Result = PIResultBadParameters;
    if (!Filter || !Record)
        return;
    auto* FilterRecord = static_cast<TPIFilterRecord*>(Record);
    switch (Selector) {
    case PIFilterSelectorAbout:
        *Result = Filter->About(static_cast<TPIAboutRecord*>(Record));
        break;
    case PIFilterSelectorParameters:
        *Result = Filter->Parameters(FilterRecord);
        break;
    case PIFilterSelectorPrepare:
        *Result = Filter->Prepare(FilterRecord);
        break;
    case PIFilterSelectorStart:
        *Result = Filter->Start(FilterRecord);
        break;
    case PIFilterSelectorContinue:
        *Result = Filter->Continue(FilterRecord);
        break;
    case PIFilterSelectorFinish:
        *Result = Filter->Finish(FilterRecord);
        break;
    default:
        break;
    }
}

#pragma once
// A small host of filter libraries: it loads one with dlopen, reads its
// property list from the file, and runs it on an RGB or RGBA picture and a
// selection, answering the advance-state callback and showing (recording) the
// plug-in's messages. The tests run the plug-in through it; it is also a
// sample for anyone writing a host.

#include "plugin/PIAbout.h"
#include "plugin/PIFilter.h"

#include <cstdint>
#include <string>
#include <vector>

// A picture as the host keeps it: Planes bytes per pixel (3: red, green, blue;
// 4: and alpha), rows Width × Planes bytes long, top row first.
struct TFilterPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    int16_t Planes = 3;
    std::vector<uint8_t> Pixels;

    uint8_t* Pixel(int32_t x, int32_t y) {
        return Pixels.data() + (int64_t{y} * Width + x) * Planes;
    }
};

struct TFilterProperty {
    std::string Vendor; // the four characters as read, '8BIM'
    std::string Key;
    std::vector<uint8_t> Data; // Length bytes, without the padding
};

// The property list of the library file Path, read from its section without
// loading it; false (Error tells why) when the file is no 64-bit ELF library
// with a sound list.
bool ReadPropertyList(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error);
// The properties of a list's bytes; false when the list is damaged.
bool ParsePropertyList(const std::vector<uint8_t>& Bytes, std::vector<TFilterProperty>& List);

struct TFilterMessage {
    std::string Caption;
    std::string Text;
    int32_t Kind;
};

class TFilterHost {
public:
    // Loads the library; Loaded tells whether that worked, Error why not.
    explicit TFilterHost(const std::string& Path);
    TFilterHost(const TFilterHost&) = delete;
    TFilterHost& operator=(const TFilterHost&) = delete;
    ~TFilterHost();

    bool Loaded() const { return FLibrary && FEntry; }
    const std::string& Error() const { return FError; }
    // The exported property list, or nullptr.
    const uint8_t* ExportedPropertyList() const;

    // Calls the entry point with a selector and a record as they stand.
    int16_t Call(int16_t Selector, void* Record);
    int16_t About();
    // Runs the filter on Picture: Parameters, Prepare, Start (Continue while
    // the plug-in still asks for data), Finish. Selection is the filtered area
    // (empty: the whole picture); Mask, when given, holds Width × Height bytes
    // of coverage (0 keeps a pixel, 255 takes the filter's, between blends).
    // The picture changes only when Start answers 0.
    int16_t RunFilter(TFilterPicture& Picture, TPIRect Selection = {0, 0, 0, 0},
                      const std::vector<uint8_t>* Mask = nullptr);

    // What the host shows and does, for the tests.
    std::vector<TFilterMessage> Messages;
    int AdvanceCalls = 0;
    int IdleCalls = 0; // advanceState with every rectangle empty
    // Refuse the input or the output request (answer an error).
    bool RefuseInput = false;
    bool RefuseOutput = false;
    // Extra bytes after each row of the buffers the host hands out, filled
    // with PaddingByte; PaddingTouched tells whether the plug-in wrote there.
    int32_t RowPadding = 0;
    static constexpr uint8_t PaddingByte = 0xA5;
    bool PaddingTouched = false;

private:
    struct TBuffer {
        TPIRect Rect{0, 0, 0, 0};
        int32_t RowBytes = 0;
        std::vector<uint8_t> Bytes;
    };

    static TPIResult AdvanceState();
    TPIResult Advance();
    bool Fill(TBuffer& Buffer, const TPIRect& Rect);
    void CheckPadding(const TBuffer& Buffer);
    void Commit();
    static void ShowMessage(intptr_t Window, const char* Caption, const char* Text, int32_t Kind);

    void* FLibrary = nullptr;
    TPIEntryPoint FEntry = nullptr;
    std::string FError;
    TPIPlatformData FPlatform{};
    TPIFilterRecord FRecord{};
    TFilterPicture* FPicture = nullptr;
    TFilterPicture FWork;
    const std::vector<uint8_t>* FMask = nullptr;
    TBuffer FInput;
    TBuffer FOutput;
};

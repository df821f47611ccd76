/*
 * Loads a filter library, reads its property list straight out of the ELF file, and drives the
 * plug-in's entry point through a whole filter run. RunFilter fills the filter record and calls
 * Parameters, Prepare and Start. It then alternates Advance and Continue while the plug-in names
 * an input or output rectangle. Advance commits the previous output through the mask into the
 * working copy and fills fresh buffers from it. The static callbacks AdvanceState and ShowMessage
 * reach the running host only through CurrentHost, which Call sets for the length of each
 * entry-point call.
 */
#include "plugin/FilterHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace {

// The host whose filter runs; the callbacks of the interface carry no context.
TFilterHost* CurrentHost = nullptr;

// Reads four bytes as a little-endian value byte by byte, so no alignment is needed; bytes 08 00
// 00 00 give 8.
uint32_t GetUInt32(const uint8_t* P) {
    return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}

// The four characters of a code stored last first.
std::string GetCode(const uint8_t* P) {
    // Reverses the stored bytes: 'd','n','i','k' in the file come back as "kind".
    return {char(P[3]), char(P[2]), char(P[1]), char(P[0])};
}

// True only for a rectangle that is not empty and lies wholly within the picture; right and bottom
// are exclusive, so {0,0,Width,Height} passes and one more column fails.
bool Inside(const TPIRect& Rect, const TFilterPicture& Picture) {
    return !PIRectIsEmpty(Rect) && Rect.left >= 0 && Rect.top >= 0 && Rect.right <= Picture.Width &&
           Rect.bottom <= Picture.Height;
}

} // namespace

// Reads the whole file into memory and walks the section header table by hand, taking the first
// section whose name equals PIPLSectionName.
bool ReadPropertyList(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
    std::ifstream In(Path, std::ios::binary);
    // A missing or unreadable file gives an empty vector, which the size check below reports as
    // not a library.
    const std::vector<uint8_t> File{std::istreambuf_iterator<char>(In),
                                    std::istreambuf_iterator<char>()};
    Elf64_Ehdr Header;
    if (File.size() < sizeof Header) {
        Error = "not a library: " + Path;
        return false;
    }
    std::memcpy(&Header, File.data(), sizeof Header);
    // Checks the magic, the 64-bit class, the header entry size and that the whole section header
    // table lies in the file; the last test subtracts instead of adding, so a huge e_shoff or
    // e_shnum cannot overflow past the file size.
    if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 ||
        Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_shentsize != sizeof(Elf64_Shdr) ||
        Header.e_shstrndx >= Header.e_shnum || Header.e_shoff > File.size() ||
        uint64_t{Header.e_shnum} * sizeof(Elf64_Shdr) > File.size() - Header.e_shoff) {
        Error = "not a 64-bit ELF library: " + Path;
        return false;
    }
    // Copies a header out with memcpy rather than casting, since the byte buffer need not be
    // aligned for Elf64_Shdr; every index passed is below e_shnum, which the check above bounded.
    const auto Section = [&](std::size_t Index) {
        Elf64_Shdr S;
        std::memcpy(&S, File.data() + Header.e_shoff + Index * sizeof S, sizeof S);
        return S;
    };
    const Elf64_Shdr Names = Section(Header.e_shstrndx);
    // The section-name table must lie inside the file, checked the same overflow-free way.
    if (Names.sh_offset > File.size() || Names.sh_size > File.size() - Names.sh_offset) {
        Error = "damaged section names in " + Path;
        return false;
    }
    const std::string_view NameTable(reinterpret_cast<const char*>(File.data() + Names.sh_offset),
                                     Names.sh_size);
    for (std::size_t i = 0; i < Header.e_shnum; ++i) {
        const Elf64_Shdr S = Section(i);
        // A header whose name offset points past the table is skipped rather than failing the
        // file.
        if (S.sh_name >= NameTable.size())
            continue;
        const std::string_view Name = NameTable.substr(S.sh_name);
        // If the table's last name has no NUL, find gives npos and substr keeps the rest of the
        // table as the name.
        if (Name.substr(0, Name.find('\0')) != PIPLSectionName)
            continue;
        // A matching section must hold file bytes and lie inside the file; a damaged one fails at
        // once instead of the search going on.
        if (S.sh_type != SHT_PROGBITS || S.sh_offset > File.size() ||
            S.sh_size > File.size() - S.sh_offset) {
            Error = "damaged property list in " + Path;
            return false;
        }
        Bytes.assign(File.begin() + static_cast<std::ptrdiff_t>(S.sh_offset),
                     File.begin() + static_cast<std::ptrdiff_t>(S.sh_offset + S.sh_size));
        return true;
    }
    // Reached when no section has the name, including a file with no sections at all.
    Error = "no property list in " + Path;
    return false;
}

// Expects a 10-byte head whose first two bytes are 1 and 0 and whose bytes 6 to 9 hold the count,
// then per property a 16-byte head (vendor code, key code, four bytes not read here, data length)
// followed by the data padded to a multiple of four.
bool ParsePropertyList(const std::vector<uint8_t>& Bytes, std::vector<TFilterProperty>& List) {
    // Cleared first, so a false answer leaves only the properties read before the damage.
    List.clear();
    if (Bytes.size() < 10 || Bytes[0] != 1 || Bytes[1] != 0)
        return false;
    const uint32_t Count = GetUInt32(Bytes.data() + 6);
    std::size_t At = 10;
    // Count comes from the file, so each step checks the bytes left rather than trusting it; a
    // count larger than the data fails.
    for (uint32_t i = 0; i < Count; ++i) {
        // At only moves forward after a check, so it never passes the size and this subtraction
        // cannot wrap.
        if (Bytes.size() - At < 16)
            return false;
        TFilterProperty Property;
        Property.Vendor = GetCode(Bytes.data() + At);
        Property.Key = GetCode(Bytes.data() + At + 4);
        // Widened to 64 bits so rounding a length near 2^32 up to four cannot wrap.
        const uint64_t Length = GetUInt32(Bytes.data() + At + 12);
        // Rounds up to a multiple of four: a length of 10 pads to 12, a length of 8 stays 8.
        const uint64_t Padded = (Length + 3) & ~uint64_t{3};
        At += 16;
        // The padding must be present too; a last property cut inside its padding is refused.
        if (Bytes.size() - At < Padded)
            return false;
        Property.Data.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                             Bytes.begin() + static_cast<std::ptrdiff_t>(At + Length));
        At += Padded;
        List.push_back(std::move(Property));
    }
    return true;
}

TFilterHost::TFilterHost(const std::string& Path) {
    // RTLD_NOW resolves every symbol at load, so unresolved references fail here with dlerror's
    // text rather than inside a later call; RTLD_LOCAL keeps the library's symbols out of later
    // lookups.
    FLibrary = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) {
        FError = ::dlerror();
        return;
    }
    FEntry = reinterpret_cast<TPIEntryPoint>(::dlsym(FLibrary, "ENTRYPOINT"));
    // The library stays open without an entry point, so Loaded is false but the destructor still
    // closes it.
    if (!FEntry)
        FError = "no ENTRYPOINT in " + Path;
    // The plug-in gets window 0 and ShowMessage, which records messages instead of showing them.
    FPlatform.Window = 0;
    FPlatform.ShowMessage = &TFilterHost::ShowMessage;
}

TFilterHost::~TFilterHost() {
    if (FLibrary)
        ::dlclose(FLibrary);
}

// Looks the symbol up on each call; nullptr when the library did not load or exports no such
// symbol.
const uint8_t* TFilterHost::ExportedPropertyList() const {
    return FLibrary ? static_cast<const uint8_t*>(::dlsym(FLibrary, "PIPL")) : nullptr;
}

// CurrentHost names this host for the call because AdvanceState and ShowMessage receive no
// context; the previous value is put back afterwards, so a call made from inside a callback
// restores the outer host.
int16_t TFilterHost::Call(int16_t Selector, void* Record) {
    int16_t Result = 1; // never a code the plug-in answers
    // A fresh zero for each call, so nothing the plug-in stores there carries over to the next
    // selector.
    intptr_t Data = 0;
    TFilterHost* Previous = CurrentHost;
    CurrentHost = this;
    FEntry(Selector, Record, &Data, &Result);
    CurrentHost = Previous;
    return Result;
}

int16_t TFilterHost::About() {
    // The record carries only the platform data, which is how the plug-in reaches ShowMessage.
    TPIAboutRecord Record{&FPlatform};
    return Call(PIFilterSelectorAbout, &Record);
}

void TFilterHost::ShowMessage(intptr_t, const char* Caption, const char* Text, int32_t Kind) {
    // A message arriving while no call runs is dropped; null caption or text become empty strings.
    if (CurrentHost)
        CurrentHost->Messages.push_back({Caption ? Caption : "", Text ? Text : "", Kind});
}

TPIResult TFilterHost::AdvanceState() {
    // Outside a call there is no host to answer for, so the plug-in gets PIResultBadParameters.
    return CurrentHost ? CurrentHost->Advance() : PIResultBadParameters;
}

// Copies Rect out of the working copy into rows each followed by RowPadding filler bytes: a
// 4-pixel RGB rect with RowPadding 5 gets 12 pixel bytes plus 5 filler bytes, RowBytes 17; a rect
// outside the picture is refused and the buffer left as it was.
bool TFilterHost::Fill(TBuffer& Buffer, const TPIRect& Rect) {
    if (!Inside(Rect, FWork))
        return false;
    Buffer.Rect = Rect;
    const int32_t Row = PIRectWidth(Rect) * FWork.Planes;
    Buffer.RowBytes = Row + RowPadding;
    Buffer.Bytes.assign(static_cast<std::size_t>(Buffer.RowBytes) * PIRectHeight(Rect),
                        PaddingByte);
    // Reads FWork rather than the caller's picture, so input asked for after an output was
    // committed already shows the filtered pixels.
    for (int32_t y = Rect.top; y < Rect.bottom; ++y)
        std::memcpy(Buffer.Bytes.data() + static_cast<std::size_t>(y - Rect.top) * Buffer.RowBytes,
                    FWork.Pixel(Rect.left, y), static_cast<std::size_t>(Row));
    return true;
}

// Only sets PaddingTouched, never clears it, so the flag covers every buffer this host has handed
// out.
void TFilterHost::CheckPadding(const TBuffer& Buffer) {
    const int32_t Row = PIRectWidth(Buffer.Rect) * FWork.Planes;
    for (int32_t y = 0; y < PIRectHeight(Buffer.Rect); ++y)
        for (int32_t i = Row; i < Buffer.RowBytes; ++i)
            if (Buffer.Bytes[static_cast<std::size_t>(y) * Buffer.RowBytes + i] != PaddingByte)
                PaddingTouched = true;
}

// Takes what the plug-in wrote into the output buffer into the working copy,
// only inside the selection's mask.
void TFilterHost::Commit() {
    // Nothing to take when no output was handed out since the last commit.
    if (FOutput.Bytes.empty())
        return;
    // Padding is checked before the buffer is dropped at the end.
    CheckPadding(FOutput);
    const TPIRect& Rect = FOutput.Rect;
    for (int32_t y = Rect.top; y < Rect.bottom; ++y)
        for (int32_t x = Rect.left; x < Rect.right; ++x) {
            const uint8_t* Source = FOutput.Bytes.data() +
                                    static_cast<std::size_t>(y - Rect.top) * FOutput.RowBytes +
                                    static_cast<std::size_t>(x - Rect.left) * FWork.Planes;
            uint8_t* Target = FWork.Pixel(x, y);
            // Coverage is read at the picture position, so the mask spans the whole picture, not
            // just the rect; without a mask every pixel takes the output in full.
            const int Cover = FMask ? (*FMask)[static_cast<std::size_t>(y) * FWork.Width + x] : 255;
            // Integer blend toward the output: target 100, source 200, cover 128 gives 100 +
            // 100·128/255 = 150; cover 0 keeps the target.
            for (int p = 0; p < FWork.Planes; ++p)
                Target[p] = static_cast<uint8_t>(Target[p] + (Source[p] - Target[p]) * Cover / 255);
        }
    // Emptying the buffer stops a second Commit from applying the same output again.
    FOutput = {};
}

TPIResult TFilterHost::Advance() {
    // Each answer first commits the previous output and drops the previous input, so the data
    // pointers the plug-in holds are valid only until its next advanceState.
    ++AdvanceCalls;
    Commit();
    if (!FInput.Bytes.empty())
        CheckPadding(FInput);
    FInput = {};
    // Cleared before any early return, so a refused or idle request leaves no pointer into a freed
    // buffer.
    FRecord.inData = nullptr;
    FRecord.outData = nullptr;
    const bool WantsInput = !PIRectIsEmpty(FRecord.inRect);
    const bool WantsOutput = !PIRectIsEmpty(FRecord.outRect);
    // All three rectangles empty is an idle call, counted in IdleCalls and answered without
    // touching any buffer.
    if (!WantsInput && !WantsOutput && PIRectIsEmpty(FRecord.maskRect)) {
        ++IdleCalls;
        return PIResultOk;
    }
    if (WantsInput) {
        // A refused input returns before the output is filled, so no output is handed out for this
        // request.
        if (RefuseInput || !Fill(FInput, FRecord.inRect))
            return PIResultBadParameters;
        FRecord.inData = FInput.Bytes.data();
        FRecord.inRowBytes = FInput.RowBytes;
    }
    if (WantsOutput) {
        // When the output is refused after the input was filled, inData stays set for this answer.
        if (RefuseOutput || !Fill(FOutput, FRecord.outRect))
            return PIResultBadParameters;
        FRecord.outData = FOutput.Bytes.data();
        FRecord.outRowBytes = FOutput.RowBytes;
    }
    return PIResultOk;
}

int16_t TFilterHost::RunFilter(TFilterPicture& Picture, TPIRect Selection,
                               const std::vector<uint8_t>* Mask) {
    FPicture = &Picture;
    // The plug-in works on this copy, so a failure anywhere leaves the caller's Picture unchanged.
    FWork = Picture;
    FMask = Mask;
    FInput = {};
    FOutput = {};
    // Every field starts at zero, so inRect, outRect and maskRect are empty until the plug-in sets
    // them.
    FRecord = {};
    FRecord.advanceState = &TFilterHost::AdvanceState;
    FRecord.imageMode = PIImageModeRGB;
    FRecord.planes = Picture.Planes;
    // An empty Selection becomes the whole picture, {0,0,12,9} for a 12 by 9 picture.
    FRecord.filterRect =
        PIRectIsEmpty(Selection) ? TPIRect{0, 0, Picture.Width, Picture.Height} : Selection;
    FRecord.platformData = &FPlatform;

    // Each selector runs only if the one before answered PIResultOk, so the first error becomes
    // the result.
    int16_t Result = Call(PIFilterSelectorParameters, &FRecord);
    if (Result == PIResultOk)
        Result = Call(PIFilterSelectorPrepare, &FRecord);
    if (Result == PIResultOk)
        Result = Call(PIFilterSelectorStart, &FRecord);
    // Loops while the plug-in still names an input or output rectangle; a maskRect alone does not
    // keep it going.
    while (Result == PIResultOk &&
           (!PIRectIsEmpty(FRecord.inRect) || !PIRectIsEmpty(FRecord.outRect))) {
        Result = Advance();
        if (Result == PIResultOk)
            Result = Call(PIFilterSelectorContinue, &FRecord);
    }
    if (Result == PIResultOk) {
        // The last Continue may have written output that no later Advance committed.
        Commit();
        // Finish's answer is ignored; the run's result stays PIResultOk.
        Call(PIFilterSelectorFinish, &FRecord);
        Picture = FWork;
    }
    // Buffers and pointers are dropped on every path, so nothing refers to the caller's picture or
    // mask after the return.
    FInput = {};
    FOutput = {};
    FMask = nullptr;
    FPicture = nullptr;
    return Result;
}

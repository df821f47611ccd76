/*
 * Implements the GUID byte and text forms, ownership of the reader's tree, and the writer and
 * reader of the settings record format. The writer encodes each record's header with the smallest
 * width code per field, then writes the value bytes straight after it. The reader's constructor
 * parses the whole stream once into a tree that stores only offsets; a Current pointer tracks the
 * open node, and FDamaged stays set while a record is incomplete. Later reads look in the level
 * chosen by FCurrent, which EnterNode and LeaveNode move. They seek to the record's Position and
 * decode its little-endian bytes. FieldWidth maps width codes to byte counts for both directions.
 */
#include "foundation/KvSDF.h"

#include "foundation/KvSystem.h"

#include <cstdio>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------------------
// TKvGuid

std::string TKvGuid::ToString() const {
    // 38 characters of text form plus the terminator that snprintf writes.
    char Text[39];
    std::snprintf(Text, sizeof Text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(D1), static_cast<unsigned>(D2), static_cast<unsigned>(D3),
                  D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return Text;
}

std::array<uint8_t, 16> TKvGuid::ToBytes() const {
    std::array<uint8_t, 16> Bytes{};
    // D1, D2 and D3 go low byte first: D1 = 0x11223344 gives 44 33 22 11.
    for (int I = 0; I < 4; ++I)
        Bytes[I] = static_cast<uint8_t>(D1 >> (8 * I));
    for (int I = 0; I < 2; ++I) {
        Bytes[4 + I] = static_cast<uint8_t>(D2 >> (8 * I));
        Bytes[6 + I] = static_cast<uint8_t>(D3 >> (8 * I));
    }
    // D4 is copied as is, with no byte swap, so FromBytes(ToBytes()) gives back the same GUID.
    std::memcpy(Bytes.data() + 8, D4.data(), 8);
    return Bytes;
}

TKvGuid TKvGuid::FromBytes(const uint8_t (&Bytes)[16]) {
    TKvGuid Guid;
    Guid.D1 = static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
              static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
    Guid.D2 = static_cast<uint16_t>(Bytes[4] | Bytes[5] << 8);
    Guid.D3 = static_cast<uint16_t>(Bytes[6] | Bytes[7] << 8);
    std::memcpy(Guid.D4.data(), Bytes + 8, 8);
    return Guid;
}

// ---------------------------------------------------------------------------
// TKvSDFItems

TKvSDFItems::~TKvSDFItems() {
    // Take the subtree apart level by level, so that no destructor recurses
    // into a child that still has children of its own.
    std::vector<std::unique_ptr<TKvSDFNode>> Pending = std::move(Nodes);
    // Each popped node hands its children to Pending before it is destroyed, so its own
    // TKvSDFItems destructor finds an empty list and the loop never nests.
    while (!Pending.empty()) {
        std::unique_ptr<TKvSDFNode> Node = std::move(Pending.back());
        Pending.pop_back();
        for (std::unique_ptr<TKvSDFNode>& Child : Node->Items.Nodes)
            Pending.push_back(std::move(Child));
        // Removes the null pointers the moves left behind, so the node's destructor sees no
        // children.
        Node->Items.Nodes.clear();
    }
}

// Linear scan in stream order; with duplicate Ids, the earlier record wins.
const TKvSDFElement* TKvSDFItems::FindElement(uint32_t Id) const {
    for (const TKvSDFElement& Element : Elements) {
        if (Element.Id == Id)
            return &Element;
    }
    return nullptr;
}

TKvSDFNode* TKvSDFItems::FindNode(uint32_t Id) const {
    for (const std::unique_ptr<TKvSDFNode>& Node : Nodes) {
        if (Node->Id == Id)
            return Node.get();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Width code of a header field: 0 absent, 1 one byte, 2 two bytes, 3 four bytes.
int WidthCode(uint32_t Value) {
    // Code 0 means the field takes no bytes, so an Id, TypeCode or Size of 0 costs nothing;
    // GetField reads such a field back as 0. Example: 300 gives code 2, two bytes.
    if (Value == 0)
        return 0;
    if (Value <= 0xFF)
        return 1;
    if (Value <= 0xFFFF)
        return 2;
    return 3;
}

constexpr std::size_t FieldWidth[4] = {0, 1, 2, 4};

// Appends the low Width bytes of Value little-endian at Out, answers the end.
uint8_t* PutField(uint8_t* Out, uint32_t Value, std::size_t Width) {
    for (std::size_t I = 0; I < Width; ++I)
        *Out++ = static_cast<uint8_t>(Value >> (8 * I));
    return Out;
}

} // namespace

TKvSDFWriter::TKvSDFWriter(TKvStream* Stream, bool OwnsStream)
    : FStream(Stream), FOwnsStream(OwnsStream) {}

TKvSDFWriter::TKvSDFWriter(std::unique_ptr<TKvStream> Stream)
    : FStream(Stream.release()), FOwnsStream(true) {}

TKvSDFWriter::~TKvSDFWriter() {
    if (FOwnsStream)
        delete FStream;
}

bool TKvSDFWriter::WriteHeader(uint32_t Id, int Kind, uint32_t TypeCode, uint32_t Size) {
    if (!FStream)
        return false;
    const int IdCode = WidthCode(Id), TypeCodeCode = WidthCode(TypeCode),
              SizeCode = WidthCode(Size);
    uint8_t Header[13];
    // Example: WriteInteger(7, ...) gives Kind 1, with Id 7, TypeCode 5 and Size 4 each at width
    // code 1. The header byte is 0x40 | 0x10 | 0x04 | 0x01 = 0x55, followed by 07 05 04. The worst
    // case is 1 + 4 + 4 + 4 = 13 bytes, the array's size.
    Header[0] = static_cast<uint8_t>((Kind & 3) << 6 | IdCode << 4 | TypeCodeCode << 2 | SizeCode);
    uint8_t* End = Header + 1;
    End = PutField(End, Id, FieldWidth[IdCode]);
    End = PutField(End, TypeCode, FieldWidth[TypeCodeCode]);
    End = PutField(End, Size, FieldWidth[SizeCode]);
    FStream->WriteBuffer(Header, static_cast<std::size_t>(End - Header));
    return true;
}

void TKvSDFWriter::WriteElement(uint32_t Id, int Kind, uint32_t TypeCode, const void* Value,
                                uint32_t Size) {
    // With Size 0 only the header is written, so Value may then be null.
    if (WriteHeader(Id, Kind, TypeCode, Size) && Size > 0)
        FStream->WriteBuffer(Value, Size);
}

void TKvSDFWriter::BeginNode(uint32_t Id, const TKvGuid& Guid) {
    const std::array<uint8_t, 16> Bytes = Guid.ToBytes();
    WriteElement(Id, SDFKindNode, SDFTypeGuid, Bytes.data(), 16);
}

void TKvSDFWriter::BeginNode(uint32_t Id, int32_t Value) {
    uint8_t Bytes[4];
    // Always 4 bytes, two's complement little-endian, whatever the magnitude: -1 becomes FF FF FF
    // FF.
    PutField(Bytes, static_cast<uint32_t>(Value), 4);
    WriteElement(Id, SDFKindNode, SDFTypeInt32, Bytes, 4);
}

void TKvSDFWriter::EndNode() {
    // With every field 0, all width codes are 0 and the kind is 0, so the record is the single
    // byte 0x00.
    WriteHeader(0, SDFKindEnd, 0, 0);
}

void TKvSDFWriter::WriteBoolean(uint32_t Id, bool Value) {
    const uint8_t Byte = Value ? 1 : 0;
    WriteElement(Id, SDFKindElement, SDFTypeInt8, &Byte, 1);
}

void TKvSDFWriter::WriteInteger(uint32_t Id, int32_t Value) {
    uint8_t Bytes[4];
    PutField(Bytes, static_cast<uint32_t>(Value), 4);
    WriteElement(Id, SDFKindElement, SDFTypeInt32, Bytes, 4);
}

void TKvSDFWriter::WriteWideString(uint32_t Id, const std::string& Utf8) {
    const std::u16string Text = KvUtf8ToUtf16(Utf8);
    // The Size field is 32-bit and each code unit takes two bytes.
    if (Text.size() > std::numeric_limits<uint32_t>::max() / 2)
        throw std::length_error("The text is too long for a settings record");
    std::vector<uint8_t> Bytes(Text.size() * 2);
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // Low byte first (UTF-16LE), matching the decoding in ReadWideString.
        Bytes[2 * I] = static_cast<uint8_t>(Text[I]);
        Bytes[2 * I + 1] = static_cast<uint8_t>(Text[I] >> 8);
    }
    WriteElement(Id, SDFKindElement, SDFTypeWideString, Bytes.data(),
                 static_cast<uint32_t>(Bytes.size()));
}

void TKvSDFWriter::WriteData(uint32_t Id, const void* Buffer, uint32_t Count) {
    WriteElement(Id, SDFKindElement, SDFTypeData, Buffer, Count);
}

// ---------------------------------------------------------------------------
// Reader

TKvSDFReader::TKvSDFReader(TKvStream* Stream, bool OwnsStream)
    : FStream(Stream), FOwnsStream(OwnsStream) {
    // The tree is built once, here; reads later seek back into the stream.
    Parse();
}

TKvSDFReader::TKvSDFReader(std::unique_ptr<TKvStream> Stream)
    : FStream(Stream.release()), FOwnsStream(true) {
    Parse();
}

TKvSDFReader::~TKvSDFReader() {
    if (FOwnsStream)
        delete FStream;
}

namespace {

// Reads a header field of Width bytes little-endian; false when the stream ends first.
bool GetField(TKvStream& Stream, std::size_t Width, uint32_t& Value) {
    // Zeroed, so widths 1 and 2 leave the high bytes 0 and width 0 reads nothing and yields 0.
    uint8_t Bytes[4] = {};
    if (Width > 0 && Stream.Read(Bytes, Width) != Width)
        return false;
    Value = static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
            static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
    return true;
}

} // namespace

void TKvSDFReader::Parse() {
    if (!FStream)
        return;
    try {
        // Taken once, to bound every record's Size against the bytes that remain.
        const int64_t StreamSize = FStream->Size();
        TKvSDFNode* Current = nullptr;
        for (;;) {
            uint8_t Header = 0;
            if (FStream->Read(&Header, 1) != 1) {
                // The end of the stream: sound when every node was closed.
                FDamaged = Current != nullptr;
                break;
            }
            // Any break below leaves this true; it is cleared only once the record is complete.
            FDamaged = true; // until the record is read whole
            const int Kind = Header >> 6;
            uint32_t Id = 0, TypeCode = 0, Size = 0;
            // The three 2-bit width codes sit at bits 5-4, 3-2 and 1-0.
            if (!GetField(*FStream, FieldWidth[Header >> 4 & 3], Id) ||
                !GetField(*FStream, FieldWidth[Header >> 2 & 3], TypeCode) ||
                !GetField(*FStream, FieldWidth[Header & 3], Size))
                break;
            // An end record moves up one level. An end record at the top level breaks with
            // FDamaged still true.
            if (Kind == SDFKindEnd) {
                if (!Current)
                    break;
                Current = Current->Parent;
                FDamaged = false;
                continue;
            }
            // The value must lie whole inside the stream; a record whose bytes are
            // cut off is dropped and ends the parse.
            const int64_t Position = FStream->Position();
            // Comparing Size against the bytes that remain avoids overflow in Position + Size.
            // Example: StreamSize 100, Position 98, Size 4 gives 2 < 4, so the record is dropped.
            if (Position < 0 || Position > StreamSize || StreamSize - Position < Size)
                break;
            // The value bytes are skipped, not read; only their offset is kept.
            if (FStream->Seek(Size, TKvSeekOrigin::Current) != Position + Size)
                break;
            TKvSDFItems& Level = Current ? Current->Items : FRoot;
            // Kinds 2 and 3 both open a node.
            if (Kind & 2) {
                auto Node = std::make_unique<TKvSDFNode>();
                Node->Id = Id;
                Node->TypeCode = TypeCode;
                Node->Size = Size;
                Node->Position = Position;
                Node->Parent = Current;
                // The new node becomes current, so the records that follow nest under it until an
                // end record.
                Current = Node.get();
                Level.Nodes.push_back(std::move(Node));
            } else {
                Level.Elements.push_back(TKvSDFElement{Id, TypeCode, Size, Position});
            }
            FDamaged = false;
        }
    } catch (const std::exception&) {
        // A stream that fails while parsing ends the parse; what was read stays.
        FDamaged = true;
    }
}

bool TKvSDFReader::EnterNode(uint32_t Id) {
    // Searches only the current level; on failure FCurrent stays as it was.
    TKvSDFNode* Node = CurrentItems().FindNode(Id);
    if (!Node)
        return false;
    FCurrent = Node;
    return true;
}

bool TKvSDFReader::EnterNode(uint32_t Id, const TKvGuid& Guid) {
    for (const std::unique_ptr<TKvSDFNode>& Node : CurrentItems().Nodes) {
        // Only nodes whose own value is a 16-byte GUID are read and compared.
        if (Node->Id != Id || Node->TypeCode != SDFTypeGuid || Node->Size != 16)
            continue;
        uint8_t Bytes[16];
        // A node whose bytes cannot be read is skipped, and the search goes on to later nodes with
        // the same Id.
        if (ReadValue(*Node, Bytes, 16) && TKvGuid::FromBytes(Bytes) == Guid) {
            FCurrent = Node.get();
            return true;
        }
    }
    return false;
}

bool TKvSDFReader::EnterNode(const TKvSDFNode* Node) {
    // Compares by pointer, and only among the current level's direct children.
    for (const std::unique_ptr<TKvSDFNode>& Child : CurrentItems().Nodes) {
        if (Child.get() == Node) {
            FCurrent = Child.get();
            return true;
        }
    }
    return false;
}

void TKvSDFReader::LeaveNode() {
    if (FCurrent)
        FCurrent = FCurrent->Parent;
}

const TKvSDFElement* TKvSDFReader::FindElement(uint32_t Id) const {
    // TKvSDFNode derives from TKvSDFElement, so Id 0 lets ReadInteger read the current node's own
    // value, such as one written by BeginNode(Id, int32_t).
    if (Id == 0)
        return FCurrent;
    return CurrentItems().FindElement(Id);
}

bool TKvSDFReader::ReadValue(const TKvSDFElement& Element, void* Buffer, std::size_t Count) {
    if (!FStream)
        return false;
    try {
        // Seeks to the absolute offset on every read; the stream position is left after the value.
        if (FStream->Seek(Element.Position, TKvSeekOrigin::Beginning) != Element.Position)
            return false;
        return Count == 0 || FStream->Read(Buffer, Count) == Count;
    } catch (const std::exception&) {
        return false;
    }
}

bool TKvSDFReader::ReadInteger(uint32_t Id, int32_t& Value) {
    const TKvSDFElement* Element = FindElement(Id);
    if (!Element || !FStream)
        return false;
    uint8_t Bytes[4] = {};
    const auto Read = [&](std::size_t Count) { return ReadValue(*Element, Bytes, Count); };
    switch (Element->TypeCode) {
    case SDFTypeInt32:
        // A size that does not fit the type still answers true, because true only means the
        // element exists; Value is left as it was.
        if (Element->Size != 4)
            return true;
        if (!Read(4))
            return false;
        Value = static_cast<int32_t>(
            static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
            static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24);
        return true;
    case SDFTypeInt8:
    case SDFTypeUInt8:
        if (Element->Size != 1)
            return true;
        if (!Read(1))
            return false;
        // Sign-extends for Int8: byte 0xFF gives -1, or 255 as UInt8.
        Value = Element->TypeCode == SDFTypeInt8 ? static_cast<int8_t>(Bytes[0]) : Bytes[0];
        return true;
    case SDFTypeInt16:
    case SDFTypeUInt16: {
        if (Element->Size != 2)
            return true;
        if (!Read(2))
            return false;
        const uint16_t Raw = static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8);
        // 0xFFFF gives -1 as Int16, or 65535 as UInt16.
        Value = Element->TypeCode == SDFTypeInt16 ? static_cast<int16_t>(Raw) : Raw;
        return true;
    }
    default:
        return true;
    }
}

bool TKvSDFReader::ReadBoolean(uint32_t Id, bool& Value) {
    // Seeded with the current Value, so a type that ReadInteger does not convert leaves Value as
    // it was.
    int32_t Integer = Value ? 1 : 0;
    if (!ReadInteger(Id, Integer))
        return false;
    Value = Integer != 0;
    return true;
}

bool TKvSDFReader::ReadWideString(uint32_t Id, std::string& Utf8) {
    const TKvSDFElement* Element = FindElement(Id);
    if (!Element || !FStream)
        return false;
    if (Element->TypeCode != SDFTypeWideString)
        return true;
    // Rounds down to whole code units: Size 5 reads 4 bytes, which is two units.
    std::vector<uint8_t> Bytes(Element->Size / 2 * 2);
    if (!ReadValue(*Element, Bytes.data(), Bytes.size()))
        return false;
    std::u16string Text(Bytes.size() / 2, u'\0');
    for (std::size_t I = 0; I < Text.size(); ++I)
        Text[I] = static_cast<char16_t>(Bytes[2 * I] | Bytes[2 * I + 1] << 8);
    Utf8 = KvUtf16ToUtf8(Text);
    return true;
}

bool TKvSDFReader::ReadData(uint32_t Id, void* Buffer, uint32_t Count) {
    const TKvSDFElement* Element = FindElement(Id);
    // Size must equal Count exactly; a missing stream is caught in ReadValue.
    if (!Element || Element->Size != Count)
        return false;
    return ReadValue(*Element, Buffer, Count);
}

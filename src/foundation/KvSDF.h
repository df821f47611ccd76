#pragma once
// Structured data files: the program's binary settings format. A stream of
// tagged records that nest; nodes open a level, elements carry typed values,
// an end record closes the level. TKvSDFWriter writes records one by one;
// TKvSDFReader parses a whole stream into a tree and reads values on demand.
//
// A record is a header byte (bits 7-6 kind, 5-4 / 3-2 / 1-0 the width codes of
// Id, TypeCode and Size: 0 absent, 1 one byte, 2 two bytes, 3 four bytes), then
// Id, TypeCode and Size little-endian with those widths, then Size value bytes.
// The writer always picks the smallest width for the value as an unsigned
// 32-bit number.

#include "foundation/KvStreams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A GUID in its in-memory layout: D1, D2, D3 are stored little-endian in the
// stream, followed by the 8 bytes of D4.
struct TKvGuid {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    bool operator==(const TKvGuid&) const = default;

    // Parses the text form "{7AF6D7FF-618B-41D9-882E-419D500DF28B}" (hex digits
    // in either case); answers nothing for any other text.
    static constexpr std::optional<TKvGuid> TryParse(std::string_view Text);
    // Parses the text form; a malformed text raises std::invalid_argument, and in
    // a constant expression fails to compile.
    static constexpr TKvGuid Parse(std::string_view Text);

    // The text form, upper-case hex digits, with braces.
    std::string ToString() const;
    // The 16 bytes as they lie in the stream.
    std::array<uint8_t, 16> ToBytes() const;
    static TKvGuid FromBytes(const uint8_t (&Bytes)[16]);
};

// ---------------------------------------------------------------------------
// TKvGuid parsing

namespace KvSDFDetail {

constexpr int HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// The value of Count hex digits at Text[At], or -1 when one is not a hex digit.
constexpr int64_t HexField(std::string_view Text, std::size_t At, std::size_t Count) {
    int64_t Value = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        const int Digit = HexDigit(Text[At + I]);
        if (Digit < 0)
            return -1;
        Value = Value * 16 + Digit;
    }
    return Value;
}

} // namespace KvSDFDetail

constexpr std::optional<TKvGuid> TKvGuid::TryParse(std::string_view Text) {
    using KvSDFDetail::HexField;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (Text.size() != 38 || Text[0] != '{' || Text[9] != '-' || Text[14] != '-' ||
        Text[19] != '-' || Text[24] != '-' || Text[37] != '}')
        return std::nullopt;
    const int64_t D1 = HexField(Text, 1, 8);
    const int64_t D2 = HexField(Text, 10, 4);
    const int64_t D3 = HexField(Text, 15, 4);
    if (D1 < 0 || D2 < 0 || D3 < 0)
        return std::nullopt;
    TKvGuid Guid;
    Guid.D1 = static_cast<uint32_t>(D1);
    Guid.D2 = static_cast<uint16_t>(D2);
    Guid.D3 = static_cast<uint16_t>(D3);
    constexpr std::size_t ByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t I = 0; I < 8; ++I) {
        const int64_t Byte = HexField(Text, ByteAt[I], 2);
        if (Byte < 0)
            return std::nullopt;
        Guid.D4[I] = static_cast<uint8_t>(Byte);
    }
    return Guid;
}

constexpr TKvGuid TKvGuid::Parse(std::string_view Text) {
    const std::optional<TKvGuid> Guid = TryParse(Text);
    if (!Guid)
        throw std::invalid_argument("Malformed GUID text: " + std::string(Text));
    return *Guid;
}

// Record kinds. A header with bit 1 of the kind set opens a node; the writer
// uses SDFKindNode.
inline constexpr int SDFKindEnd = 0;
inline constexpr int SDFKindElement = 1;
inline constexpr int SDFKindNode = 3;

// Type codes of values.
inline constexpr uint32_t SDFTypeInt8 = 1; // also booleans: 1 true, 0 false
inline constexpr uint32_t SDFTypeUInt8 = 2;
inline constexpr uint32_t SDFTypeInt16 = 3;
inline constexpr uint32_t SDFTypeUInt16 = 4;
inline constexpr uint32_t SDFTypeInt32 = 5;
inline constexpr uint32_t SDFTypeWideString = 12; // UTF-16LE code units, no terminator
inline constexpr uint32_t SDFTypeGuid = 13;
inline constexpr uint32_t SDFTypeData = 14; // raw bytes

// Nodes of the settings file: each module keeps its settings in the top-level
// node with Id 1 whose own value is its GUID.
inline constexpr TKvGuid SettingsNodeMainWindow =
    TKvGuid::Parse("{7AF6D7FF-618B-41D9-882E-419D500DF28B}");
inline constexpr TKvGuid SettingsNodeToolPanel =
    TKvGuid::Parse("{9FC124C8-2014-4832-8878-3489538D623F}");
inline constexpr TKvGuid SettingsNodeDocumentEditor =
    TKvGuid::Parse("{C0F4C248-34D7-4014-8116-24BEE9AB5C30}");
inline constexpr TKvGuid SettingsNodeGraphicsEditor =
    TKvGuid::Parse("{E1195915-FFAE-4A56-B331-F4567336FF25}");
inline constexpr TKvGuid SettingsNodeHelp =
    TKvGuid::Parse("{3F084D7D-FB21-44A5-BA4F-B6FF3AE0B41D}");
inline constexpr TKvGuid SettingsNodeDemonstrations =
    TKvGuid::Parse("{2032DB53-FE8E-4FB8-8457-43C5430C9D6B}");
inline constexpr TKvGuid SettingsNodeCropTool =
    TKvGuid::Parse("{FA533C1A-B74B-486B-BB5E-7AEA47608D79}");
inline constexpr TKvGuid SettingsNodeBrightnessContrastTool =
    TKvGuid::Parse("{B395C67E-2462-4FDD-8BAD-8640A1A1EEDB}");
inline constexpr TKvGuid SettingsNodeElasticTool =
    TKvGuid::Parse("{8DB1A068-1671-4110-80E5-4F907A06A1C9}");
inline constexpr TKvGuid SettingsNodeTextTool =
    TKvGuid::Parse("{663FE753-B6FB-4703-B7E5-6E8A8E0DD5E0}");
inline constexpr TKvGuid SettingsNodeEyeColorTool =
    TKvGuid::Parse("{FE93CBD7-F887-4BF6-B765-5D5AF619F0DD}");
inline constexpr TKvGuid SettingsNodeUndoBrushTool =
    TKvGuid::Parse("{F4389003-82F6-42DE-8590-E63FF2CA7BF6}");

// ---------------------------------------------------------------------------
// The reader's tree

// A record of the stream. It holds no value bytes: Position is the offset in the
// stream of the first of its Size value bytes.
struct TKvSDFElement {
    uint32_t Id = 0;
    uint32_t TypeCode = 0;
    uint32_t Size = 0;
    int64_t Position = 0;
};

struct TKvSDFNode;

// The records of one level in stream order. Owns everything in both lists.
// Destroying a tree of any depth takes constant stack.
class TKvSDFItems {
public:
    TKvSDFItems() = default;
    TKvSDFItems(const TKvSDFItems&) = delete;
    TKvSDFItems& operator=(const TKvSDFItems&) = delete;
    ~TKvSDFItems();

    std::vector<TKvSDFElement> Elements;
    std::vector<std::unique_ptr<TKvSDFNode>> Nodes;

    // The first element or node with this Id, or none.
    const TKvSDFElement* FindElement(uint32_t Id) const;
    TKvSDFNode* FindNode(uint32_t Id) const;
};

// A node: its own value (TypeCode, Size, Position) and the level it opens.
struct TKvSDFNode : TKvSDFElement {
    TKvSDFNode* Parent = nullptr; // none at the top level
    TKvSDFItems Items;
};

// ---------------------------------------------------------------------------
// Writer

// Writes records straight to its stream; nothing is buffered and it never
// seeks. Without a stream every operation does nothing. A write that falls
// short raises EKvStreamError.
class TKvSDFWriter {
public:
    // OwnsStream: the writer frees the stream when it is destroyed.
    TKvSDFWriter(TKvStream* Stream, bool OwnsStream);
    explicit TKvSDFWriter(std::unique_ptr<TKvStream> Stream);
    TKvSDFWriter(const TKvSDFWriter&) = delete;
    TKvSDFWriter& operator=(const TKvSDFWriter&) = delete;
    ~TKvSDFWriter();

    // Writes a header with the smallest widths; Kind is taken modulo 4. Answers
    // whether a stream is attached (without one nothing is written, and the
    // caller writes no value bytes either).
    bool WriteHeader(uint32_t Id, int Kind, uint32_t TypeCode, uint32_t Size);

    // Opens a node whose own value is a GUID or a 32-bit integer.
    void BeginNode(uint32_t Id, const TKvGuid& Guid);
    void BeginNode(uint32_t Id, int32_t Value);
    // Closes the innermost node: the single byte 0x00.
    void EndNode();

    void WriteBoolean(uint32_t Id, bool Value);
    void WriteInteger(uint32_t Id, int32_t Value);
    // Stored as UTF-16LE code units. Raises std::length_error when the text
    // needs more than 4 GiB - 1 bytes.
    void WriteWideString(uint32_t Id, const std::string& Utf8);
    void WriteData(uint32_t Id, const void* Buffer, uint32_t Count);

    TKvStream* Stream() const { return FStream; }

private:
    void WriteElement(uint32_t Id, int Kind, uint32_t TypeCode, const void* Value, uint32_t Size);

    TKvStream* FStream = nullptr;
    bool FOwnsStream = false;
};

// ---------------------------------------------------------------------------
// Reader

// Parses the whole stream, from its position at construction, into a tree and
// reads values on demand by seeking back into the stream, which must stay open
// and seekable for the reader's whole life.
//
// Damaged input: parsing stops at the first record that cannot be read whole
// (a header field cut short, or fewer value bytes left in the stream than its
// Size says: that record is dropped). An end record at the top level also ends
// the parse. Everything before the stop stays in the tree. Parsing takes
// constant stack whatever the nesting depth. After construction the top level
// is current, also when the stream ended inside open nodes, so that the nodes
// read before a cut stay reachable.
//
// Reading values: a wide string of odd Size yields Size / 2 code units (the
// last byte is ignored). Should the stream fail or come up short when a value
// is read (it changed after parsing), the read answers false; ReadData may then
// have filled part of Buffer, the other reads leave their destination unchanged.
class TKvSDFReader {
public:
    // OwnsStream: the reader frees the stream when it is destroyed. A null
    // stream gives an empty tree.
    TKvSDFReader(TKvStream* Stream, bool OwnsStream);
    explicit TKvSDFReader(std::unique_ptr<TKvStream> Stream);
    TKvSDFReader(const TKvSDFReader&) = delete;
    TKvSDFReader& operator=(const TKvSDFReader&) = delete;
    ~TKvSDFReader();

    // Makes the first node of the current level with this Id current.
    bool EnterNode(uint32_t Id);
    // Makes current the first node of the current level with this Id whose own
    // value is a GUID (TypeCode 13, Size 16) equal to Guid.
    bool EnterNode(uint32_t Id, const TKvGuid& Guid);
    // Makes Node current when it is one of the current level's nodes.
    bool EnterNode(const TKvSDFNode* Node);
    // Makes the current node's parent current; nothing at the top level.
    void LeaveNode();
    // Makes the top level current, however deep the current node lies.
    void LeaveAllNodes() { FCurrent = nullptr; }

    // Id 0: the current node itself (none at the top level); otherwise the first
    // element of the current level with this Id.
    const TKvSDFElement* FindElement(uint32_t Id) const;

    // False when the element is missing. Converts TypeCode/Size pairs (5, 4),
    // (1, 1), (2, 1), (3, 2), (4, 2); any other pair answers true and leaves
    // Value unchanged.
    bool ReadInteger(uint32_t Id, int32_t& Value);
    // ReadInteger; when it answers true, Value becomes (integer != 0).
    bool ReadBoolean(uint32_t Id, bool& Value);
    // False when the element is missing; a TypeCode other than 12 answers true and
    // leaves Value unchanged; otherwise Value becomes the text as UTF-8.
    bool ReadWideString(uint32_t Id, std::string& Utf8);
    // True and Buffer filled only when the element exists and its Size is Count;
    // the TypeCode is not looked at.
    bool ReadData(uint32_t Id, void* Buffer, uint32_t Count);

    const TKvSDFItems& Root() const { return FRoot; }
    // The current node, or none at the top level.
    const TKvSDFNode* CurrentNode() const { return FCurrent; }
    // The items of the current level.
    const TKvSDFItems& CurrentItems() const { return FCurrent ? FCurrent->Items : FRoot; }
    TKvStream* Stream() const { return FStream; }
    // The stream was not a sound settings file: parsing stopped at a record
    // that was cut off or out of place, or the stream ended inside a node.
    // What was read before stays readable.
    bool Damaged() const { return FDamaged; }

private:
    void Parse();
    bool ReadValue(const TKvSDFElement& Element, void* Buffer, std::size_t Count);

    TKvStream* FStream = nullptr;
    bool FOwnsStream = false;
    bool FDamaged = false;
    TKvSDFItems FRoot;
    TKvSDFNode* FCurrent = nullptr;
};

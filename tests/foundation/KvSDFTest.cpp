/*
 * Checks the SDF record format from both sides: TKvSDFWriter output is compared byte for byte with
 * hand-built expectations, and TKvSDFReader is fed writer output, hand-made bytes and cut-off
 * streams. Written runs a lambda against a writer over a memory stream and returns the bytes after
 * the writer is destroyed. ReaderOf wraps bytes in a reader that owns its stream. So most tests
 * build with one helper and inspect with the other. The tests treat Root() as already filled after
 * construction. Lookups then go through EnterNode, the Read methods and LeaveNode, which keep one
 * current node.
 */
#include "foundation/KvSDF.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Parse runs in a constant expression here, so a malformed literal would fail the build instead of
// throwing at run time.
constexpr TKvGuid GuidA = TKvGuid::Parse("{7AF6D7FF-618B-41D9-882E-419D500DF28B}");
constexpr TKvGuid GuidB = TKvGuid::Parse("{9FC124C8-2014-4832-8878-3489538D623F}");

// Joins byte runs in order, used to lay out expected streams piece by piece and to put separately
// written streams back to back.
TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes All;
    for (const TBytes& Part : Parts)
        All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

// As the first test shows, D1, D2 and D3 come out little-endian and the last eight bytes keep
// their text order.
TBytes GuidBytes(const TKvGuid& Guid) {
    const auto Bytes = Guid.ToBytes();
    return TBytes(Bytes.begin(), Bytes.end());
}

// What a writer produces when Write runs on it.
template <class F>
TBytes Written(F Write) {
    TKvMemoryStream Stream;
    {
        // The writer lives in an inner scope so that its destructor has run before Bytes() is
        // taken. False leaves the stream owned by this function.
        TKvSDFWriter Writer(&Stream, false);
        Write(Writer);
    }
    return Stream.Bytes();
}

// A reader that owns a memory stream over Bytes.
std::unique_ptr<TKvSDFReader> ReaderOf(const TBytes& Bytes) {
    // This overload hands the stream to the reader, which frees it with itself.
    return std::make_unique<TKvSDFReader>(std::make_unique<TKvMemoryStream>(Bytes));
}

TEST(SDFGuid, TextFormAndStreamLayout) {
    EXPECT_EQ(GuidA.D1, 0x7AF6D7FFu);
    EXPECT_EQ(GuidA.D2, 0x618Bu);
    EXPECT_EQ(GuidA.D3, 0x41D9u);
    EXPECT_EQ(GuidA.ToString(), "{7AF6D7FF-618B-41D9-882E-419D500DF28B}");
    // D1 7AF6D7FF becomes FF D7 F6 7A, and D2 618B and D3 41D9 likewise swap their two bytes. The
    // trailing 882E-419D500DF28B is copied as written.
    EXPECT_EQ(GuidBytes(GuidA), (TBytes{0xFF, 0xD7, 0xF6, 0x7A, 0x8B, 0x61, 0xD9, 0x41, 0x88, 0x2E,
                                        0x41, 0x9D, 0x50, 0x0D, 0xF2, 0x8B}));
    uint8_t Raw[16];
    const auto Bytes = GuidA.ToBytes();
    std::copy(Bytes.begin(), Bytes.end(), Raw);
    EXPECT_EQ(TKvGuid::FromBytes(Raw), GuidA);
    // Hex digits parse in either case.
    EXPECT_EQ(TKvGuid::TryParse("{7af6d7ff-618b-41d9-882e-419d500df28b}"), GuidA);
    // Rejected are empty text, text without braces, a non-hex digit and a wrong separator.
    for (const char* Bad :
         {"", "7AF6D7FF-618B-41D9-882E-419D500DF28B", "{7AF6D7FF-618B-41D9-882E-419D500DF28G}",
          "{7AF6D7FF-618B-41D9+882E-419D500DF28B}"})
        EXPECT_FALSE(TKvGuid::TryParse(Bad)) << Bad;
    // Where TryParse answers empty, Parse throws.
    EXPECT_THROW(TKvGuid::Parse("{nonsense}"), std::invalid_argument);
}

TEST(SDFWriter, ExampleStreamComesOutByteForByte) {
    // Placement[I] is I*7, and the cast wraps values past 255, so 37*7 = 259 gives 3.
    TBytes Placement(44);
    for (std::size_t I = 0; I < Placement.size(); ++I)
        Placement[I] = static_cast<uint8_t>(I * 7);
    const TBytes Bytes = Written([&](TKvSDFWriter& W) {
        W.BeginNode(1, GuidA);
        W.WriteData(2, Placement.data(), 44);
        W.WriteInteger(1, 0x12345678);
        W.EndNode();
    });
    // The node header D5 carries kind 3 with Id 1, TypeCode 13 and Size 16, followed by the GUID.
    // The element header 55 carries Id 2, type 14 and size 44, followed by the data. The integer
    // element has Id 1, type 5 and size 4, with its value little-endian. The final 00 is the end
    // record EndNode writes.
    const TBytes Expected = Concat({{0xD5, 0x01, 0x0D, 0x10},
                                    GuidBytes(GuidA),
                                    {0x55, 0x02, 0x0E, 0x2C},
                                    Placement,
                                    {0x55, 0x01, 0x05, 0x04, 0x78, 0x56, 0x34, 0x12},
                                    {0x00}});
    EXPECT_EQ(Bytes, Expected);
}

// One WriteHeader call and the exact bytes it must produce.
struct THeaderCase {
    const char* Name;
    uint32_t Id;
    int Kind;
    uint32_t TypeCode;
    uint32_t Size;
    TBytes Expected;
};

TEST(SDFWriter, HeaderFieldsTakeTheSmallestWidth) {
    // The cases show the first byte holding Kind in its top two bits, then a two-bit width code
    // each for Id, TypeCode and Size. The codes are 0 absent, 1 one byte, 2 two bytes, 3 four
    // bytes, and the fields follow little-endian in the fewest bytes that hold them. Id 300 gives
    // 0x65 = 01 10 01 01, then 2C 01. A zero field takes no bytes, as in 0x60 for Id 65535. -2 as
    // uint32_t needs all four bytes.
    const THeaderCase Cases[] = {
        {"end record", 0, 0, 0, 0, {0x00}},
        {"one-byte fields", 1, 1, 5, 4, {0x55, 0x01, 0x05, 0x04}},
        {"Id 255", 255, 1, 1, 1, {0x55, 0xFF, 0x01, 0x01}},
        {"Id 300", 300, 1, 1, 1, {0x65, 0x2C, 0x01, 0x01, 0x01}},
        {"Id 65535", 65535, 1, 0, 0, {0x60, 0xFF, 0xFF}},
        {"Id 65536", 65536, 1, 0, 0, {0x70, 0x00, 0x00, 0x01, 0x00}},
        {"TypeCode 70000", 0, 1, 70000, 0, {0x4C, 0x70, 0x11, 0x01, 0x00}},
        {"Size 70000", 0, 1, 0, 70000, {0x43, 0x70, 0x11, 0x01, 0x00}},
        {"negative Id", static_cast<uint32_t>(-2), 1, 0, 0, {0x70, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"node kind", 2, 3, 13, 16, {0xD5, 0x02, 0x0D, 0x10}},
        {"kind taken modulo 4", 0, 5, 0, 0, {0x40}},
    };
    for (const THeaderCase& Case : Cases) {
        const TBytes Bytes = Written([&](TKvSDFWriter& W) {
            // WriteHeader answers true whenever a stream is there to write to.
            EXPECT_TRUE(W.WriteHeader(Case.Id, Case.Kind, Case.TypeCode, Case.Size));
        });
        EXPECT_EQ(Bytes, Case.Expected) << Case.Name;
    }
}

TEST(SDFWriter, ValueRecords) {
    // A boolean is type 1, size 1, with value byte 01 or 00.
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteBoolean(3, true); }),
              (TBytes{0x55, 0x03, 0x01, 0x01, 0x01}));
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteBoolean(3, false); }),
              (TBytes{0x55, 0x03, 0x01, 0x01, 0x00}));
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteInteger(1, -1); }),
              (TBytes{0x55, 0x01, 0x05, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
    // A node given an integer carries it as a type 5, size 4 value, just as an integer element
    // would.
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.BeginNode(1, 7); }),
              (TBytes{0xD5, 0x01, 0x05, 0x04, 0x07, 0x00, 0x00, 0x00}));
    // An empty wide string is a header with no Size field and no value bytes.
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteWideString(1, ""); }),
              (TBytes{0x54, 0x01, 0x0C}));
    // "Я" and a character outside the basic plane (two UTF-16 code units).
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteWideString(1, "\xD0\xAF\xF0\x9F\x98\x80"); }),
              (TBytes{0x55, 0x01, 0x0C, 0x06, 0x2F, 0x04, 0x3D, 0xD8, 0x00, 0xDE}));
    // Zero-length data, like the empty string, leaves out the Size field: 0x54 has a size width of
    // 0.
    EXPECT_EQ(Written([](TKvSDFWriter& W) { W.WriteData(4, nullptr, 0); }),
              (TBytes{0x54, 0x04, 0x0E}));
}

TEST(SDFWriter, WithoutStreamWritesNothing) {
    // A null stream with ownership set is accepted. WriteHeader then answers false, and the other
    // calls write nowhere without throwing.
    TKvSDFWriter Writer(nullptr, true);
    EXPECT_FALSE(Writer.WriteHeader(1, 1, 5, 4));
    Writer.BeginNode(1, GuidA);
    Writer.WriteInteger(1, 5);
    Writer.WriteWideString(2, "text");
    Writer.EndNode();
    EXPECT_EQ(Writer.Stream(), nullptr);
}

TEST(SDFReader, ReadsBackWhatTheWriterWrote) {
    const uint8_t Raw[5] = {9, 8, 7, 6, 5};
    const TBytes Bytes = Written([&](TKvSDFWriter& W) {
        W.BeginNode(1, GuidA);
        W.WriteInteger(1, -123456);
        W.WriteBoolean(2, true);
        W.WriteWideString(3, "Ёлка \xF0\x9F\x98\x80");
        W.WriteData(4, Raw, sizeof Raw);
        W.BeginNode(1, 3);
        W.WriteWideString(1, "first");
        W.WriteWideString(2, "second");
        W.WriteWideString(3, "");
        W.EndNode();
        W.EndNode();
    });
    auto Reader = ReaderOf(Bytes);
    // Matches both the Id and the node's GUID value, then makes that node current. The reads below
    // look up its elements by Id.
    ASSERT_TRUE(Reader->EnterNode(1, GuidA));
    int32_t Integer = 0;
    bool Flag = false;
    std::string Text;
    uint8_t Data[5] = {};
    EXPECT_TRUE(Reader->ReadInteger(1, Integer));
    EXPECT_EQ(Integer, -123456);
    EXPECT_TRUE(Reader->ReadBoolean(2, Flag));
    EXPECT_TRUE(Flag);
    EXPECT_TRUE(Reader->ReadWideString(3, Text));
    EXPECT_EQ(Text, "Ёлка \xF0\x9F\x98\x80");
    EXPECT_TRUE(Reader->ReadData(4, Data, sizeof Data));
    EXPECT_EQ(TBytes(Data, Data + 5), TBytes(Raw, Raw + 5));
    // A buffer size that differs from the stored 5 bytes is refused rather than truncated or
    // padded.
    EXPECT_FALSE(Reader->ReadData(4, Data, 4)) << "size mismatch";
    EXPECT_FALSE(Reader->ReadInteger(9, Integer)) << "missing element";
    // A failed read leaves its output as it was.
    EXPECT_EQ(Integer, -123456);

    // Without a GUID, EnterNode takes the child node with Id 1 whatever its value, here the
    // integer 3 given to BeginNode.
    ASSERT_TRUE(Reader->EnterNode(1));
    int32_t Count = 0;
    EXPECT_TRUE(Reader->ReadInteger(0, Count)) << "Id 0 reads the node's own value";
    EXPECT_EQ(Count, 3);
    std::vector<std::string> Recent;
    for (int32_t Id = 1; Id <= Count; ++Id) {
        std::string Name = "unchanged";
        EXPECT_TRUE(Reader->ReadWideString(static_cast<uint32_t>(Id), Name));
        Recent.push_back(Name);
    }
    EXPECT_EQ(Recent, (std::vector<std::string>{"first", "second", ""}));
    // Each LeaveNode climbs one level. At the top level it does nothing, so an extra call is
    // harmless.
    Reader->LeaveNode();
    Reader->LeaveNode();
    EXPECT_EQ(Reader->CurrentNode(), nullptr);
    Reader->LeaveNode(); // at the top level: nothing
    EXPECT_EQ(Reader->CurrentNode(), nullptr);
    EXPECT_EQ(Reader->FindElement(0), nullptr) << "Id 0 at the top level finds nothing";
    EXPECT_FALSE(Reader->ReadInteger(0, Integer));
}

// One element of TypeCode whose raw value bytes follow a hand-made header, and what ReadInteger
// must make of it.
struct TIntegerCase {
    uint32_t TypeCode;
    TBytes Value;
    bool Converted; // false: answers true and leaves the value unchanged
    int32_t Expected;
};

TEST(SDFReader, ReadIntegerConvertsByTypeCodeAndSize) {
    // Types 1 and 3 read as signed 8- and 16-bit, 2 and 4 as unsigned, and 5 as 32-bit, each only
    // at its own size. Any other type or size answers true but leaves the value alone.
    const TIntegerCase Cases[] = {
        {5, {0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {5, {0xFE, 0xFF, 0xFF, 0xFF}, true, -2},
        {1, {0xFF}, true, -1},
        {1, {0x01}, true, 1},
        {2, {0xFF}, true, 255},
        {3, {0xFF, 0xFF}, true, -1},
        {3, {0x00, 0x80}, true, -32768},
        {4, {0xFF, 0xFF}, true, 65535},
        {5, {0x01, 0x02}, false, 0},  // an integer of the wrong size
        {2, {0x01, 0x02}, false, 0},  // ditto
        {12, {0x41, 0x00}, false, 0}, // a string
        {14, {1, 2, 3, 4}, false, 0}, // raw data
        {6, {1, 2, 3, 4}, false, 0},  // an unknown type
        {5, {}, false, 0},            // no value bytes at all
    };
    for (const TIntegerCase& Case : Cases) {
        const TBytes Bytes = Written([&](TKvSDFWriter& W) {
            // The header and the value bytes are written separately so that any Size can be paired
            // with any bytes, including combinations the typed writers do not produce.
            W.WriteHeader(7, SDFKindElement, Case.TypeCode,
                          static_cast<uint32_t>(Case.Value.size()));
            W.Stream()->WriteBuffer(Case.Value.data(), Case.Value.size());
        });
        auto Reader = ReaderOf(Bytes);
        int32_t Value = 4242;
        EXPECT_TRUE(Reader->ReadInteger(7, Value)) << "type " << Case.TypeCode;
        EXPECT_EQ(Value, Case.Converted ? Case.Expected : 4242) << "type " << Case.TypeCode;
        bool Flag = true;
        // ReadBoolean goes through the same conversion and gives true for any nonzero result, for
        // example 255 from type 2.
        EXPECT_TRUE(Reader->ReadBoolean(7, Flag));
        EXPECT_EQ(Flag, Case.Converted ? Case.Expected != 0 : true);
    }
}

TEST(SDFReader, WideStringOfOtherTypeOrOddSize) {
    // Type 14 holding text bytes: answers true and leaves the text alone.
    auto Reader = ReaderOf(
        {0x55, 0x01, 0x0E, 0x02, 0x41, 0x00, 0x55, 0x02, 0x0C, 0x05, 0x41, 0x00, 0x42, 0x00, 0x43});
    std::string Text = "kept";
    // Element 1 is type 14 with 2 bytes, so it is found but not taken as text.
    EXPECT_TRUE(Reader->ReadWideString(1, Text));
    EXPECT_EQ(Text, "kept");
    // Odd size: the last byte is ignored.
    EXPECT_TRUE(Reader->ReadWideString(2, Text));
    // Element 2 is type 12 with size 5: 41 00 and 42 00 give "AB", and the stray 43 is dropped.
    EXPECT_EQ(Text, "AB");
    // There is no element 3, so the call answers false and Text keeps "AB".
    EXPECT_FALSE(Reader->ReadWideString(3, Text));
    EXPECT_EQ(Text, "AB");
    // Lone surrogates come out as U+FFFD.
    auto Lone = ReaderOf({0x55, 0x01, 0x0C, 0x04, 0x00, 0xD8, 0x41, 0x00});
    // 00 D8 is 0xD800, a high surrogate followed by 'A' instead of a low one. It becomes U+FFFD
    // and the A survives.
    EXPECT_TRUE(Lone->ReadWideString(1, Text));
    EXPECT_EQ(Text, "\xEF\xBF\xBD"
                    "A");
}

TEST(SDFReader, GuidLookupIgnoresNodeOrder) {
    // Builds a writer lambda for one top-level node keyed by Guid, holding Value as integer 1.
    const auto Module = [](const TKvGuid& Guid, int32_t Value) {
        return [=](TKvSDFWriter& W) {
            W.BeginNode(1, Guid);
            W.WriteInteger(1, Value);
            W.EndNode();
        };
    };
    // The same two nodes, each written alone and then joined in both orders.
    const TBytes AB = Concat({Written(Module(GuidA, 10)), Written(Module(GuidB, 20))});
    const TBytes BA = Concat({Written(Module(GuidB, 20)), Written(Module(GuidA, 10))});
    // A node with Id 1 and an integer value must not be taken for a GUID node.
    const TBytes IntFirst = Concat({Written([](TKvSDFWriter& W) {
                                        W.BeginNode(1, 99);
                                        W.EndNode();
                                    }),
                                    BA});
    // In every layout each GUID node is found at the top level whatever its position, and the
    // integer node in IntFirst is passed over.
    for (const TBytes& Bytes : {AB, BA, IntFirst}) {
        auto Reader = ReaderOf(Bytes);
        int32_t Value = 0;
        ASSERT_TRUE(Reader->EnterNode(1, GuidB));
        EXPECT_TRUE(Reader->ReadInteger(1, Value));
        EXPECT_EQ(Value, 20);
        Reader->LeaveNode();
        ASSERT_TRUE(Reader->EnterNode(1, GuidA));
        EXPECT_TRUE(Reader->ReadInteger(1, Value));
        EXPECT_EQ(Value, 10);
        Reader->LeaveNode();
        EXPECT_FALSE(Reader->EnterNode(2, GuidA)) << "the Id counts too";
        // A default-constructed TKvGuid matches neither node.
        EXPECT_FALSE(Reader->EnterNode(1, TKvGuid{}));
        // Failed lookups leave the top level current.
        EXPECT_EQ(Reader->CurrentNode(), nullptr);
    }
}

TEST(SDFReader, EmptyStreamGivesEmptyTree) {
    // Both readers here are a null stream and an empty owned stream, and each gives an empty root.
    // The second owns its stream, so delete frees it too.
    for (TKvSDFReader* Reader :
         {new TKvSDFReader(nullptr, false), new TKvSDFReader(new TKvMemoryStream(), true)}) {
        int32_t Value = 5;
        std::string Text = "x";
        uint8_t Data[1] = {};
        EXPECT_TRUE(Reader->Root().Elements.empty());
        EXPECT_TRUE(Reader->Root().Nodes.empty());
        EXPECT_FALSE(Reader->EnterNode(1));
        EXPECT_FALSE(Reader->EnterNode(1, GuidA));
        EXPECT_FALSE(Reader->ReadInteger(1, Value));
        EXPECT_FALSE(Reader->ReadWideString(1, Text));
        EXPECT_FALSE(Reader->ReadData(1, Data, 1));
        EXPECT_EQ(Value, 5);
        EXPECT_EQ(Text, "x");
        delete Reader;
    }
}

// A stream of a node holding an integer, a nested node and a string, then a
// second top-level node.
TBytes SampleStream() {
    return Written([](TKvSDFWriter& W) {
        W.BeginNode(1, GuidA);
        W.WriteInteger(1, 11);
        W.BeginNode(2, 5);
        W.WriteInteger(1, 22);
        W.EndNode();
        W.WriteWideString(3, "abc");
        W.EndNode();
        W.BeginNode(1, GuidB);
        W.WriteInteger(1, 33);
        W.EndNode();
    });
}

// Counts the records of a tree.
std::size_t RecordCount(const TKvSDFItems& Items) {
    std::size_t Count = Items.Elements.size() + Items.Nodes.size();
    // Each nested node adds its own records. The recursion goes as deep as the tree, so this is
    // only used on the shallow sample.
    for (const auto& Node : Items.Nodes)
        Count += RecordCount(Node->Items);
    return Count;
}

TEST(SDFReader, DamagedStreamsKeepWhatCameBefore) {
    const TBytes Full = SampleStream();
    std::size_t Previous = 0;
    // Every cut of the sample: the tree grows with the cut and every lookup
    // stays safe; the top level is current after construction.
    for (std::size_t Cut = 0; Cut <= Full.size(); ++Cut) {
        // Cut 0 gives an empty stream, and the last cut gives the whole sample.
        auto Reader = ReaderOf(TBytes(Full.begin(), Full.begin() + static_cast<long>(Cut)));
        const std::size_t Count = RecordCount(Reader->Root());
        // Records parsed before the damage are kept, so a longer prefix never yields fewer.
        EXPECT_GE(Count, Previous) << "cut " << Cut;
        Previous = Count;
        EXPECT_EQ(Reader->CurrentNode(), nullptr) << "cut " << Cut;
        int32_t Value = -1;
        std::string Text;
        // Results are not checked here. The point is that lookups on a partial tree run without
        // faults.
        if (Reader->EnterNode(1, GuidA)) {
            Reader->ReadInteger(1, Value);
            Reader->ReadWideString(3, Text);
            if (Reader->EnterNode(2))
                Reader->ReadInteger(1, Value);
        }
    }
    // The full sample holds 7 records: node A, integer 11, node 2, its integer 22, string 3, node
    // B and its integer 33.
    EXPECT_EQ(Previous, 7u);

    // Cut inside the string's value: the string is dropped, the integer and the
    // nested node before it stay readable.
    auto FullReader = ReaderOf(Full);
    ASSERT_TRUE(FullReader->EnterNode(1, GuidA));
    // Position is used as the offset where the string's value starts. Cutting 3 bytes past it ends
    // the stream inside the six UTF-16 bytes of "abc".
    const int64_t StringValueAt = FullReader->FindElement(3)->Position;
    auto Reader = ReaderOf(TBytes(Full.begin(), Full.begin() + StringValueAt + 3));
    ASSERT_TRUE(Reader->EnterNode(1, GuidA));
    int32_t Value = 0;
    EXPECT_TRUE(Reader->ReadInteger(1, Value));
    EXPECT_EQ(Value, 11);
    std::string Text = "none";
    EXPECT_FALSE(Reader->ReadWideString(3, Text));
    EXPECT_EQ(Text, "none");
    ASSERT_TRUE(Reader->EnterNode(2));
    // Node 2 was closed before the string began, so it survives whole, along with its own value 5.
    EXPECT_TRUE(Reader->ReadInteger(0, Value));
    EXPECT_EQ(Value, 5);
}

TEST(SDFReader, EndRecordAtTopLevelEndsTheParse) {
    const TBytes Bytes = Concat({Written([](TKvSDFWriter& W) {
        // The EndNode with no open node writes an end record at the top level. Parsing stops
        // there, so only this first integer reaches the tree.
        W.WriteInteger(1, 1);
        W.EndNode();
        W.WriteInteger(2, 2);
        W.BeginNode(1, GuidA);
        W.EndNode();
    })});
    auto Reader = ReaderOf(Bytes);
    EXPECT_EQ(Reader->Root().Elements.size(), 1u);
    EXPECT_TRUE(Reader->Root().Nodes.empty());
    int32_t Value = 0;
    EXPECT_FALSE(Reader->ReadInteger(2, Value));
}

TEST(SDFReader, ValueSizeBeyondTheStreamIsDropped) {
    // An element claiming 0xFFFFFFFF value bytes, and one claiming 4 with 3 left.
    for (const TBytes& Bytes :
         {TBytes{0x55, 0x01, 0x05, 0x01, 0x07, 0x53, 0x02, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
          TBytes{0x55, 0x01, 0x05, 0x01, 0x07, 0x55, 0x02, 0x05, 0x04, 1, 2, 3}}) {
        // In the first stream the second header 0x53 has a four-byte Size of 0xFFFFFFFF. In the
        // second it claims 4 with 3 bytes left. Either way element 2 is dropped and element 1 is
        // kept.
        auto Reader = ReaderOf(Bytes);
        ASSERT_EQ(Reader->Root().Elements.size(), 1u);
        int32_t Value = 0;
        EXPECT_FALSE(Reader->ReadInteger(2, Value));
    }
}

TEST(SDFReader, ParsesFromTheStreamPositionAndHonoursOwnership) {
    // A file stream the reader owns: LeakSanitizer checks that it is freed.
    char Path[] = "/tmp/visella-sdf-XXXXXX";
    // mkstemp creates a uniquely named file. Its handle is closed at once, and the file streams
    // below reopen it by path.
    const int Handle = mkstemp(Path);
    ASSERT_GE(Handle, 0);
    close(Handle);
    {
        // The writer owns this file stream, so it is closed when the scope ends, before the reader
        // opens the file.
        TKvSDFWriter Writer(std::make_unique<TKvFileStream>(Path, TKvFileMode::Create));
        Writer.BeginNode(1, GuidB);
        Writer.WriteBoolean(1, true);
        Writer.EndNode();
    }
    {
        TKvSDFReader Reader(std::make_unique<TKvFileStream>(Path, TKvFileMode::OpenRead));
        bool Flag = false;
        ASSERT_TRUE(Reader.EnterNode(1, GuidB));
        EXPECT_TRUE(Reader.ReadBoolean(1, Flag));
        EXPECT_TRUE(Flag);
    }
    unlink(Path);

    // Two junk bytes precede the sample, and the stream is positioned past them, so the reader
    // must start at the current position and not at offset 0.
    TKvMemoryStream Stream(Concat({{0xAA, 0xBB}, SampleStream()}));
    Stream.Seek(2, TKvSeekOrigin::Beginning);
    TKvSDFReader Reader(&Stream, false);
    int32_t Value = 0;
    ASSERT_TRUE(Reader.EnterNode(1, GuidB));
    EXPECT_TRUE(Reader.ReadInteger(1, Value));
    EXPECT_EQ(Value, 33);
}

TEST(SDFReader, DeepNestingNeedsNoDeepStack) {
    // 300000 nested nodes without value, then a cut: parsed and freed without
    // recursion (a recursive destructor would overflow the stack here).
    TBytes Bytes(300000, 0xC0);
    // Each 0xC0 is a kind 3 header with every width 0: a node of Id 0 with no type or value. Every
    // byte therefore opens a node inside the previous one, and the stream ends with all of them
    // open.
    auto Reader = ReaderOf(Bytes);
    const TKvSDFItems* Items = &Reader->Root();
    std::size_t Depth = 0;
    while (!Items->Nodes.empty()) {
        Items = &Items->Nodes.front()->Items;
        ++Depth;
    }
    EXPECT_EQ(Depth, Bytes.size());
    EXPECT_EQ(Reader->CurrentNode(), nullptr);
    // reset runs the reader's destructor inside the test, where a recursive teardown of 300000
    // levels would overflow the stack.
    Reader.reset();
}

} // namespace

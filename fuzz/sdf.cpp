// Parses arbitrary bytes as a settings file, reads every value every way, and
// checks that writing the parsed tree back and parsing it again gives the same
// tree, and that this rewritten form is stable.
#include "foundation/KvSDF.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Reads every element of the current level, and the current node's own value,
// with every read operation.
void ReadLevel(TKvSDFReader& Reader) {
    std::vector<uint32_t> Ids{0};
    for (const TKvSDFElement& Element : Reader.CurrentItems().Elements)
        Ids.push_back(Element.Id);
    for (const uint32_t Id : Ids) {
        int32_t Integer = 0;
        bool Flag = false;
        std::string Text;
        Reader.ReadInteger(Id, Integer);
        Reader.ReadBoolean(Id, Flag);
        Reader.ReadWideString(Id, Text);
        if (const TKvSDFElement* Element = Reader.FindElement(Id)) {
            std::vector<uint8_t> Buffer(Element->Size);
            if (!Reader.ReadData(Id, Buffer.data(), Element->Size))
                std::abort(); // the parse promised these bytes
        }
    }
    for (const auto& Node : Reader.CurrentItems().Nodes) {
        if (Reader.EnterNode(Node->Id, SettingsNodeMainWindow))
            Reader.LeaveNode();
    }
}

// Writes a level and everything below it: per level the elements, then the
// nodes, each node closed by an end record. Iterative, so any depth is fine.
void WriteTree(const TKvSDFItems& Root, const uint8_t* Data, TKvSDFWriter& Writer) {
    struct TLevel {
        const TKvSDFItems* Items;
        std::size_t NextNode;
    };
    const auto Record = [&](const TKvSDFElement& Element, int Kind) {
        Writer.WriteHeader(Element.Id, Kind, Element.TypeCode, Element.Size);
        if (Element.Size > 0)
            Writer.Stream()->WriteBuffer(Data + Element.Position, Element.Size);
    };
    const auto Open = [&](const TKvSDFItems& Items, std::vector<TLevel>& Stack) {
        for (const TKvSDFElement& Element : Items.Elements)
            Record(Element, SDFKindElement);
        Stack.push_back(TLevel{&Items, 0});
    };
    std::vector<TLevel> Stack;
    Open(Root, Stack);
    while (!Stack.empty()) {
        TLevel& Level = Stack.back();
        if (Level.NextNode < Level.Items->Nodes.size()) {
            const TKvSDFNode& Node = *Level.Items->Nodes[Level.NextNode++];
            Record(Node, SDFKindNode);
            Open(Node.Items, Stack);
        } else {
            Stack.pop_back();
            if (!Stack.empty())
                Writer.EndNode();
        }
    }
}

std::vector<uint8_t> Rewrite(const TKvSDFReader& Reader, const uint8_t* Data) {
    TKvMemoryStream Out;
    {
        TKvSDFWriter Writer(&Out, false);
        WriteTree(Reader.Root(), Data, Writer);
    }
    return Out.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
    TKvSDFReader Reader(std::make_unique<TKvMemoryStream>(Data, Size));

    // Visit every node depth-first through the reader's own navigation.
    ReadLevel(Reader);
    std::vector<std::size_t> Next{0};
    while (!Next.empty()) {
        const TKvSDFItems& Items = Reader.CurrentItems();
        if (Next.back() < Items.Nodes.size()) {
            const TKvSDFNode* Node = Items.Nodes[Next.back()++].get();
            if (!Reader.EnterNode(Node))
                std::abort();
            ReadLevel(Reader);
            Next.push_back(0);
        } else {
            Next.pop_back();
            Reader.LeaveNode();
        }
    }
    if (Reader.CurrentNode() != nullptr)
        std::abort();

    const std::vector<uint8_t> Once = Rewrite(Reader, Data);
    TKvSDFReader Again(std::make_unique<TKvMemoryStream>(Once));
    if (Rewrite(Again, Once.data()) != Once)
        std::abort();
    return 0;
}

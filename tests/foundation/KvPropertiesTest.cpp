// Property sets: item layout, insertion order, replacement in place, typed
// values by position, Assign, Clear, and object references of type 16.
#include "foundation/KvProperties.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Start of the item's memory block, used to check where Data points.
const uint8_t* BlockStart(const TKvPropertyItem* Item) {
    return reinterpret_cast<const uint8_t*>(Item);
}

void ExpectDataRightAfterHeader(const TKvPropertyItem* Item) {
    ASSERT_NE(Item, nullptr);
    // Each item is a single block with its value bytes directly after the header, so Data equals
    // the block start plus the header size.
    EXPECT_EQ(static_cast<const uint8_t*>(Item->Data), BlockStart(Item) + sizeof(TKvPropertyItem));
}

TEST(KvProperties, NewSetIsEmpty) {
    TKvCustomProperties Set;
    EXPECT_EQ(Set.Count(), 0);
    // On an empty set, any position gives null, any id gives -1 and GetValue gives monostate.
    // Delete and Clear then change nothing.
    EXPECT_EQ(Set.Items(0), nullptr);
    EXPECT_EQ(Set.IndexOf(0), -1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(0)));
    Set.Delete(3); // nothing to delete
    Set.Clear();
    EXPECT_EQ(Set.Count(), 0);
}

TEST(KvProperties, ValuesKeepInsertionOrderAndTheirTypes) {
    TKvCustomProperties Set;
    Set.SetInteger(9, -42);
    Set.SetDouble(2, 2.5);
    Set.SetString(5, std::string("a\0b", 3));
    Set.SetString(7, "");
    ASSERT_EQ(Set.Count(), 4);
    // Items stay in the order they were set, not sorted by id. The type codes are 5 for int32, 10
    // for double and 11 for string. Size is the value's byte count with no terminator, so the
    // embedded NUL keeps size 3 and the empty string has size 0.
    const uint32_t Ids[] = {9, 2, 5, 7};
    const uint32_t Types[] = {5, 10, 11, 11};
    const uint32_t Sizes[] = {4, 8, 3, 0};
    for (int I = 0; I < 4; ++I) {
        const TKvPropertyItem* Item = Set.Items(I);
        ExpectDataRightAfterHeader(Item);
        EXPECT_EQ(Item->Id, Ids[I]);
        EXPECT_EQ(Item->TypeCode, Types[I]);
        EXPECT_EQ(Item->Size, Sizes[I]);
        EXPECT_EQ(Set.IndexOf(Ids[I]), I);
    }
    EXPECT_EQ(std::get<int32_t>(Set.GetValue(0)), -42);
    EXPECT_EQ(std::get<double>(Set.GetValue(1)), 2.5);
    EXPECT_EQ(std::get<std::string>(Set.GetValue(2)), std::string("a\0b", 3));
    EXPECT_EQ(std::get<std::string>(Set.GetValue(3)), "");
    // Positions out of range, whether negative or equal to Count, give monostate.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(-1)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(4)));
}

TEST(KvProperties, OnlyTheSetsOwnTypesConvert) {
    TKvCustomProperties Set;
    const char Ascii[] = "Canon";
    const uint16_t Short = 6;
    const uint32_t Rational[2] = {72, 1};
    // Types 2 and 3 are stored, but GetValue converts only the set's own codes. Type 5 reads the
    // first 32-bit value, so the rational {72, 1} gives 72. Fewer than four bytes gives monostate.
    Set.SetValue(271, 2, Ascii, sizeof Ascii);
    Set.SetValue(274, 3, &Short, sizeof Short);
    Set.SetValue(282, 5, Rational, sizeof Rational); // EXIF rational: converts as an integer
    Set.SetValue(1, 5, Ascii, 2);                    // too short for an integer
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(0)));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(1)));
    EXPECT_EQ(std::get<int32_t>(Set.GetValue(2)), 72);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(3)));
    // The raw bytes are kept as given.
    EXPECT_EQ(std::memcmp(Set.Items(0)->Data, Ascii, sizeof Ascii), 0);
}

TEST(KvProperties, ReplacementKeepsThePositionAndMovesTheBlock) {
    TKvCustomProperties Set;
    Set.SetInteger(1, 10);
    Set.SetInteger(7, 70);
    Set.SetInteger(3, 30);
    const std::string Long(4000, 'x'); // a block this much larger cannot stay in place
    // Id 7 sits between ids 1 and 3. The new block must take its old position and keep the
    // header-then-data layout.
    Set.SetString(7, Long);
    ASSERT_EQ(Set.Count(), 3);
    EXPECT_EQ(Set.IndexOf(7), 1);
    const TKvPropertyItem* Item = Set.Items(1);
    ExpectDataRightAfterHeader(Item);
    EXPECT_EQ(Item->TypeCode, 11u);
    EXPECT_EQ(Item->Size, 4000u);
    EXPECT_EQ(std::get<std::string>(Set.GetValue(1)), Long);
    EXPECT_EQ(std::get<int32_t>(Set.GetValue(2)), 30);

    // A value taken from the item being replaced is copied before the old block goes.
    Set.SetValue(7, 11, Set.Items(1)->Data, 10);
    // Only the first 10 bytes were passed, and type 11 turns them into a string of ten x
    // characters.
    EXPECT_EQ(std::get<std::string>(Set.GetValue(1)), std::string(10, 'x'));
}

TEST(KvProperties, DeleteAndClear) {
    TKvCustomProperties Set;
    for (uint32_t Id = 0; Id < 4; ++Id)
        Set.SetInteger(Id, static_cast<int32_t>(Id));
    // Delete(1) removes the entry with id 1, which is also at position 1 here, and the following
    // items close the gap. Deleting the absent 99 changes nothing.
    Set.Delete(1);
    Set.Delete(99);
    ASSERT_EQ(Set.Count(), 3);
    EXPECT_EQ(Set.Items(1)->Id, 2u);
    Set.Clear();
    EXPECT_EQ(Set.Count(), 0);
    EXPECT_EQ(Set.Items(0), nullptr);
    // The set stays usable after Clear, and new entries start again at position 0.
    Set.SetString(5, "after");
    EXPECT_EQ(Set.IndexOf(5), 0);
    EXPECT_EQ(std::get<std::string>(Set.GetValue(0)), "after");
}

TEST(KvProperties, Assign) {
    TKvCustomProperties Source;
    Source.SetInteger(4, 1);
    // Type 2 with 20 bytes, which is the 19-character text plus its terminating NUL.
    Source.SetValue(306, 2, "2024:01:02 03:04:05", 20);
    Source.SetDouble(0, 0.5);

    TKvCustomProperties Target;
    Target.SetInteger(100, 5);
    // Assign replaces the target's contents, so id 100 is dropped. It copies each value into the
    // target's own blocks, so the data pointers differ while the bytes match.
    Target.Assign(&Source);
    ASSERT_EQ(Target.Count(), 3);
    for (int I = 0; I < 3; ++I) {
        const TKvPropertyItem* A = Source.Items(I);
        const TKvPropertyItem* B = Target.Items(I);
        EXPECT_EQ(A->Id, B->Id);
        EXPECT_EQ(A->TypeCode, B->TypeCode);
        ASSERT_EQ(A->Size, B->Size);
        EXPECT_NE(A->Data, B->Data);
        EXPECT_EQ(std::memcmp(A->Data, B->Data, A->Size), 0);
    }
    // Assigning a set to itself keeps its entries, and assigning null empties it.
    Target.Assign(&Target);
    EXPECT_EQ(Target.Count(), 3);
    Target.Assign(nullptr);
    EXPECT_EQ(Target.Count(), 0);
    EXPECT_EQ(Target.Items(0), nullptr);
}

// Counts AddRef and Release calls, so the test can see how many references the sets hold.
class TCounted : public IKvRefCounted {
public:
    int References = 0;
    void AddRef() override { ++References; }
    void Release() override { --References; }
};

TEST(KvProperties, ObjectReferencesAreCounted) {
    TCounted Object;
    {
        TKvProperties Set;
        // TKvProperties knows type 16. Storing an object takes a reference, GetInterface returns
        // the object, and GetValue gives monostate for it.
        Set.SetInterface(3, &Object);
        EXPECT_EQ(Object.References, 1);
        EXPECT_EQ(Set.GetInterface(0), &Object);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Set.GetValue(0)));
        Set.SetInterface(3, &Object); // the same object again: still one reference
        EXPECT_EQ(Object.References, 1);
        {
            TKvDemoScriptParams Copy;
            // Copying into a TKvDemoScriptParams set adds a reference for the copy, and destroying
            // the copy gives it back.
            Copy.Assign(&Set);
            EXPECT_EQ(Object.References, 2);
        }
        EXPECT_EQ(Object.References, 1);
        // Overwriting id 3 with an integer releases the object.
        Set.SetInteger(3, 0);
        EXPECT_EQ(Object.References, 0);
        EXPECT_EQ(Set.GetInterface(0), nullptr);
        Set.SetInterface(4, &Object);
        // Setting null takes no reference, so the single count comes from id 4 alone.
        Set.SetInterface(5, nullptr);
        EXPECT_EQ(Object.References, 1);
    }
    EXPECT_EQ(Object.References, 0); // the destructor released it

    TCounted Other;
    TKvCustomProperties Plain; // a plain set does not know the type
    Plain.SetValue(1, PropertyTypeInterface, &Other, sizeof(void*));
    // Clearing the plain set releases nothing, since it never took a reference, and the counter
    // stays at 0.
    Plain.Clear();
    EXPECT_EQ(Other.References, 0);
}

TEST(KvGraphicsDocumentProperties, RemoveThumbnailTagsKeeps20506) {
    TKvGraphicsDocumentProperties Set;
    // Ids 20496 to 20541 make 46 entries. RemoveThumbnailTags deletes all but the five listed, and
    // the survivors keep their order.
    for (uint32_t Id = 20496; Id <= 20541; ++Id)
        Set.SetInteger(Id, 0);
    Set.RemoveThumbnailTags();
    ASSERT_EQ(Set.Count(), 5);
    const uint32_t Kept[] = {20496, 20497, 20506, 20540, 20541};
    for (int I = 0; I < 5; ++I)
        EXPECT_EQ(Set.Items(I)->Id, Kept[I]);
}

TEST(KvGraphicsDocumentProperties, AssignCarriesTheResolution) {
    TKvGraphicsDocumentProperties Source;
    // The resolution fields are copied along with the entries, and assigning null resets them to
    // 0.
    Source.XResolution = 300;
    Source.YResolution = 240;
    Source.SetInteger(1, 1);
    TKvGraphicsDocumentProperties Target;
    Target.Assign(&Source);
    EXPECT_EQ(Target.Count(), 1);
    EXPECT_EQ(Target.XResolution, 300);
    EXPECT_EQ(Target.YResolution, 240);
    Target.Assign(nullptr);
    EXPECT_EQ(Target.XResolution, 0);
}

} // namespace

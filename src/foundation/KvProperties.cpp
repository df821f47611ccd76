/*
 * Stores typed property values by numeric identifier, each in one malloc block holding a
 * TKvPropertyItem header followed directly by the value bytes. TKvCustomProperties keeps the block
 * pointers in insertion order in a vector it creates lazily. It gives subclasses two hooks:
 * AcquireValue after a value is stored, and FreeValue before its block is freed. TKvProperties
 * uses these hooks to AddRef and Release stored interface pointers. TKvGraphicsDocumentProperties
 * adds resolution fields to Assign and removes a range of identifiers.
 */
#include "foundation/KvProperties.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t HeaderSize = sizeof(TKvPropertyItem);

// The value bytes start right after the header in the same block, so one free releases both.
uint8_t* ValueBytes(TKvPropertyItem* Item) {
    return reinterpret_cast<uint8_t*>(Item) + HeaderSize;
}

TKvPropertyItem* AllocateBlock(uint32_t Size) {
    // A value of size 0 still gets a header-sized block; a malloc failure is turned into
    // std::bad_alloc, as operator new would throw.
    void* Block = std::malloc(HeaderSize + Size);
    if (Block == nullptr)
        throw std::bad_alloc();
    return static_cast<TKvPropertyItem*>(Block);
}

} // namespace

TKvCustomProperties::~TKvCustomProperties() {
    Clear();
}

int TKvCustomProperties::Count() const {
    return FList ? static_cast<int>(FList->size()) : 0;
}

const TKvPropertyItem* TKvCustomProperties::Items(int Index) const {
    if (!FList || Index < 0 || Index >= Count())
        return nullptr;
    return (*FList)[static_cast<std::size_t>(Index)];
}

int TKvCustomProperties::IndexOf(uint32_t Id) const {
    // With no list, Count is 0 and the loop never dereferences FList. Identifiers are unique
    // because SetValue replaces rather than appends, so the direction of the search does not
    // change the result.
    for (int I = Count() - 1; I >= 0; --I)
        if ((*FList)[static_cast<std::size_t>(I)]->Id == Id)
            return I;
    return -1;
}

void TKvCustomProperties::SetValue(uint32_t Id, uint32_t TypeCode, const void* Data,
                                   uint32_t Size) {
    assert(Data != nullptr || Size == 0);
    // The new value is complete in a block of its own before an old one goes:
    // Data may point into the old value, and a replaced object reference may be
    // the same object (its new reference is taken before the old one is dropped).
    TKvPropertyItem* Item = AllocateBlock(Size);
    Item->Id = Id;
    Item->Size = Size;
    Item->TypeCode = TypeCode;
    Item->Data = ValueBytes(Item);
    if (Size > 0)
        std::memcpy(Item->Data, Data, Size);
    const int Index = IndexOf(Id);
    if (Index < 0) {
        // If creating the list or push_back throws, nothing owns the block yet, so it is freed
        // here. AcquireValue runs only once the item is in the list, so nothing is left acquired.
        try {
            if (!FList)
                FList = std::make_unique<std::vector<TKvPropertyItem*>>();
            FList->push_back(Item);
        } catch (...) {
            std::free(Item);
            throw;
        }
        AcquireValue(*Item);
        return;
    }
    AcquireValue(*Item);
    TKvPropertyItem*& Slot = (*FList)[static_cast<std::size_t>(Index)];
    FreeValue(*Slot);
    std::free(Slot);
    Slot = Item;
}

void TKvCustomProperties::SetInteger(uint32_t Id, int32_t Value) {
    SetValue(Id, PropertyTypeInteger, &Value, sizeof Value);
}

void TKvCustomProperties::SetDouble(uint32_t Id, double Value) {
    SetValue(Id, PropertyTypeDouble, &Value, sizeof Value);
}

void TKvCustomProperties::SetString(uint32_t Id, std::string_view Value) {
    // An empty view may have a null data pointer; with size 0 the assert in SetValue accepts it
    // and no bytes are copied.
    SetValue(Id, PropertyTypeString, Value.data(), static_cast<uint32_t>(Value.size()));
}

TKvVariant TKvCustomProperties::GetValue(int Index) const {
    const TKvPropertyItem* Item = Items(Index);
    if (Item == nullptr)
        return {};
    switch (Item->TypeCode) {
    case PropertyTypeInteger:
        // A value shorter than its type needs gives an empty variant instead of a read past the
        // block; memcpy avoids relying on the alignment of the value bytes.
        if (Item->Size >= sizeof(int32_t)) {
            int32_t Value;
            std::memcpy(&Value, Item->Data, sizeof Value);
            return Value;
        }
        return {};
    case PropertyTypeDouble:
        if (Item->Size >= sizeof(double)) {
            double Value;
            std::memcpy(&Value, Item->Data, sizeof Value);
            return Value;
        }
        return {};
    case PropertyTypeString:
        // Strings are stored without a terminator; exactly Size bytes are copied, so embedded zero
        // bytes survive.
        return std::string(static_cast<const char*>(Item->Data), Item->Size);
    default:
        return {};
    }
}

void TKvCustomProperties::Delete(uint32_t Id) {
    const int Index = IndexOf(Id);
    if (Index < 0)
        return;
    TKvPropertyItem* Item = (*FList)[static_cast<std::size_t>(Index)];
    // The pointer is unlinked first and then released, so FreeValue sees an item that is no longer
    // in the list.
    FList->erase(FList->begin() + Index);
    FreeValue(*Item);
    std::free(Item);
}

void TKvCustomProperties::Clear() {
    if (!FList)
        return;
    for (TKvPropertyItem* Item : *FList) {
        FreeValue(*Item);
        std::free(Item);
    }
    // FList returns to null, so Count is 0 and the next SetValue creates a fresh list.
    FList.reset();
}

void TKvCustomProperties::Assign(const TKvCustomProperties* Source) {
    // Without this check, Clear would destroy the items that are about to be copied.
    if (Source == this)
        return;
    Clear();
    if (Source == nullptr)
        return;
    for (int I = 0; I < Source->Count(); ++I) {
        const TKvPropertyItem* Item = Source->Items(I);
        // Copying through SetValue runs this object's AcquireValue for each item, so in a
        // TKvProperties every copied interface gets its own reference.
        SetValue(Item->Id, Item->TypeCode, Item->Data, Item->Size);
    }
}

// The hooks do nothing here, as a plain value owns nothing beyond its block.
void TKvCustomProperties::FreeValue(TKvPropertyItem&) {}

void TKvCustomProperties::AcquireValue(TKvPropertyItem&) {}

namespace {

IKvRefCounted* StoredInterface(const TKvPropertyItem& Item) {
    // Only an item tagged as an interface whose size is exactly one pointer counts as a reference;
    // anything else gives nullptr, and the hooks leave it alone.
    if (Item.TypeCode != PropertyTypeInterface || Item.Size != sizeof(IKvRefCounted*))
        return nullptr;
    IKvRefCounted* Value;
    std::memcpy(&Value, Item.Data, sizeof Value);
    return Value;
}

} // namespace

// The base destructor's Clear no longer reaches the overridden FreeValue.
TKvProperties::~TKvProperties() {
    Clear();
}

void TKvProperties::SetInterface(uint32_t Id, IKvRefCounted* Value) {
    SetValue(Id, PropertyTypeInterface, &Value, sizeof Value);
}

IKvRefCounted* TKvProperties::GetInterface(int Index) const {
    const TKvPropertyItem* Item = Items(Index);
    return Item ? StoredInterface(*Item) : nullptr;
}

void TKvProperties::FreeValue(TKvPropertyItem& Item) {
    if (IKvRefCounted* Value = StoredInterface(Item))
        Value->Release();
}

void TKvProperties::AcquireValue(TKvPropertyItem& Item) {
    if (IKvRefCounted* Value = StoredInterface(Item))
        Value->AddRef();
}

void TKvGraphicsDocumentProperties::Assign(const TKvCustomProperties* Source) {
    if (Source == this)
        return;
    TKvCustomProperties::Assign(Source);
    const auto* Picture = dynamic_cast<const TKvGraphicsDocumentProperties*>(Source);
    // A source that is null, or not graphics document properties, resets both resolutions to 0.
    XResolution = Picture ? Picture->XResolution : 0;
    YResolution = Picture ? Picture->YResolution : 0;
}

void TKvGraphicsDocumentProperties::RemoveThumbnailTags() {
    // The walk runs from the end, so a Delete that shifts later items down never skips one still
    // to be checked. Identifiers from 20498 to 20539 are removed, except 20506.
    for (int I = Count() - 1; I >= 0; --I) {
        const uint32_t Id = Items(I)->Id;
        if (Id >= 20498 && Id <= 20539 && Id != 20506)
            Delete(Id);
    }
}

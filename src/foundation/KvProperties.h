#pragma once
// Property sets: small ordered collections of typed values, each under a 32-bit
// Id. They carry the arguments of a demonstration-script command (Id = position)
// and the metadata items of a picture (Id = tag number). Every value lives in one
// heap block: a TKvPropertyItem header followed at once by the value bytes, the
// layout in which the image services exchange metadata items.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The header of one value. Data always points at the first byte after the
// header; the block holds sizeof(TKvPropertyItem) + Size bytes.
struct TKvPropertyItem {
    uint32_t Id;
    uint32_t Size;     // number of value bytes
    uint32_t TypeCode; // only the low 16 bits are ever non-zero
    void* Data;
};

// Type codes of the set's own operations. Picture metadata keeps the EXIF type
// numbers (1 byte, 2 ASCII, 3 short, 4 long, 5 rational, 7 undefined, 9 signed
// long, 10 signed rational ...), which the set does not interpret. Note that
// 5 and 10 mean integer and double here, but rational and signed rational in
// picture metadata: only GetValue tells them apart, by the set's own meaning.
constexpr uint32_t PropertyTypeInteger = 5;    // signed 32-bit, Size 4
constexpr uint32_t PropertyTypeDouble = 10;    // IEEE double, Size 8
constexpr uint32_t PropertyTypeString = 11;    // 8-bit text without terminator
constexpr uint32_t PropertyTypeInterface = 16; // an IKvRefCounted pointer

// A reference-counted object that a TKvProperties can hold (type 16): the set
// takes a reference when the value is stored and drops it when the value goes.
class IKvRefCounted {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    ~IKvRefCounted() = default;
};

// The value GetValue yields: empty (std::monostate), an integer, a double or a text.
using TKvVariant = std::variant<std::monostate, int32_t, double, std::string>;

// The set. It owns every item block; the list itself exists from the first
// insertion until Clear.
class TKvCustomProperties {
public:
    TKvCustomProperties() = default;
    TKvCustomProperties(const TKvCustomProperties&) = delete;
    TKvCustomProperties& operator=(const TKvCustomProperties&) = delete;
    virtual ~TKvCustomProperties();

    // Number of items; 0 when the list does not exist.
    int Count() const;
    // The item at Index, or none when the list does not exist or Index is out of range.
    const TKvPropertyItem* Items(int Index) const;
    // Position of the item with this Id, searching from the last item; -1 when absent.
    int IndexOf(uint32_t Id) const;

    // Stores a copy of Size bytes from Data under Id. An existing Id keeps its
    // position and gets the new type and value (its block may move); a new Id
    // is appended. Data may be null only when Size is 0.
    void SetValue(uint32_t Id, uint32_t TypeCode, const void* Data, uint32_t Size);
    void SetInteger(uint32_t Id, int32_t Value);
    void SetDouble(uint32_t Id, double Value);
    void SetString(uint32_t Id, std::string_view Value);

    // The value at position Index: an integer for type 5, a double for 10, a
    // text of exactly Size characters for 11; empty for any other type and for
    // a position outside 0 .. Count() - 1.
    TKvVariant GetValue(int Index) const;

    // Removes the item with this Id, if present.
    void Delete(uint32_t Id);
    // Frees every item in order and destroys the list.
    void Clear();
    // Clear, then SetValue of each of Source's items in order; a null Source
    // leaves this set empty.
    virtual void Assign(const TKvCustomProperties* Source);

protected:
    // Called with an item just before its block is freed or reused.
    virtual void FreeValue(TKvPropertyItem& Item);
    // Called with an item just after its value bytes were stored.
    virtual void AcquireValue(TKvPropertyItem& Item);

private:
    std::unique_ptr<std::vector<TKvPropertyItem*>> FList;
};

// A set that may hold reference-counted objects (type 16).
class TKvProperties : public TKvCustomProperties {
public:
    ~TKvProperties() override;
    // Stores Value (a reference is taken; null stores a null pointer).
    void SetInterface(uint32_t Id, IKvRefCounted* Value);
    // The object stored at Index, or null when that item is not of type 16.
    IKvRefCounted* GetInterface(int Index) const;

protected:
    void FreeValue(TKvPropertyItem& Item) override;
    void AcquireValue(TKvPropertyItem& Item) override;
};

// The arguments of one demonstration-script command: argument k has Id k.
class TKvDemoScriptParams : public TKvProperties {};

// The metadata of a picture: its property items (EXIF tags with their EXIF type,
// length and raw bytes) in the picture's order, and its resolution in dots per inch.
class TKvGraphicsDocumentProperties : public TKvCustomProperties {
public:
    int32_t XResolution = 0;
    int32_t YResolution = 0;

    // Also copies the resolution when Source is picture metadata.
    void Assign(const TKvCustomProperties* Source) override;
    // Removes the thumbnail tags, 20498 to 20505 and 20507 to 20539; 20506 stays.
    void RemoveThumbnailTags();
};

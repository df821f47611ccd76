#pragma once
// Bound methods and ordered lists of them, the program's multicast events.

#include <cstddef>
#include <vector>

// A bound method: an object and one of its parameterless methods. Two bound
// methods are equal when both the code and the object are the same, so a list
// can find and remove what it was given.
struct TKvMethod {
    using TCode = void (*)(void* Data);
    TCode Code = nullptr;
    void* Data = nullptr;

    void operator()() const { Code(Data); }
    explicit operator bool() const { return Code != nullptr; }
    bool operator==(const TKvMethod&) const = default;
};

template <auto Member, class T>
void KvMethodThunk(void* Data) {
    (static_cast<T*>(Data)->*Member)();
}

// MakeMethod<&TFoo::Localize>(this): the bound method of an object. Virtual
// methods dispatch on the object's dynamic type, as a call through the object would.
template <auto Member, class T>
TKvMethod MakeMethod(T* Object) {
    return TKvMethod{&KvMethodThunk<Member, T>, Object};
}

// An ordered list of bound methods, used as a multicast event.
class TKvMethodList {
public:
    // Appends a copy of Method and answers its index.
    int Add(const TKvMethod& Method);
    TKvMethod Get(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
    // Removes the last entry equal to Method and answers its index, or -1.
    int Remove(const TKvMethod& Method);
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear() { FItems.clear(); }

    // Calls, in order, every entry the list holds when the pass starts, except
    // those removed during the pass; entries added during it wait for the next.
    void CallAll() const;

private:
    std::vector<TKvMethod> FItems;
};

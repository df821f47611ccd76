#include "editor/KvClasses.h"

int TKvMethodList::Add(const TKvMethod& Method) {
    FItems.push_back(Method);
    return Count() - 1;
}

int TKvMethodList::Remove(const TKvMethod& Method) {
    for (int i = Count() - 1; i >= 0; --i) {
        if (FItems[static_cast<std::size_t>(i)] == Method) {
            FItems.erase(FItems.begin() + i);
            return i;
        }
    }
    return -1;
}

void TKvMethodList::CallAll() const {
    const int n = Count();
    for (int i = 0; i < n && i < Count(); ++i) {
        const TKvMethod m = FItems[static_cast<std::size_t>(i)];
        m();
    }
}

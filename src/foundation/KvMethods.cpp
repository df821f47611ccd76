#include "foundation/KvMethods.h"

#include <algorithm>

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
    // The entries as the pass starts; one removed meanwhile is not called, and
    // removing an earlier one never makes the pass skip a later one.
    const std::vector<TKvMethod> pass = FItems;
    for (std::size_t i = 0; i < pass.size(); ++i) {
        if (std::find(FItems.begin(), FItems.end(), pass[i]) != FItems.end())
            pass[i]();
    }
}

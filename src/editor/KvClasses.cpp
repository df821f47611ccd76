#include "editor/KvClasses.h"

#include <algorithm>
#include <utility>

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

TKvCommandHistoryList::~TKvCommandHistoryList() {
    // Newest first, as DiscardRedo frees them: a record may refer to older ones.
    while (!FStates.empty())
        FStates.pop_back();
}

void TKvCommandHistoryList::Add(std::unique_ptr<TKvCommandState> State) {
    if (!State)
        return;
    DiscardRedo();
    FStates.push_back(std::move(State));
    FCurrent = Count();
}

void TKvCommandHistoryList::DiscardRedo() {
    while (Count() > FCurrent)
        FStates.pop_back();
}

void TKvCommandHistoryList::Undo() {
    if (!CanUndo())
        return;
    --FCurrent;
    FStates[static_cast<std::size_t>(FCurrent)]->Undo();
}

void TKvCommandHistoryList::Redo() {
    if (!CanRedo())
        return;
    FStates[static_cast<std::size_t>(FCurrent)]->Redo();
    ++FCurrent;
}

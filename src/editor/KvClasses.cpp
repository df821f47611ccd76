#include "editor/KvClasses.h"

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
    const int n = Count();
    for (int i = 0; i < n && i < Count(); ++i) {
        const TKvMethod m = FItems[static_cast<std::size_t>(i)];
        m();
    }
}

TKvCommandHistoryList::~TKvCommandHistoryList() {
    Clear();
}

void TKvCommandHistoryList::Clear() {
    // Newest first, as DiscardRedo frees them: a record may refer to older ones.
    FCurrent = 0;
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

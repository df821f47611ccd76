#include "editor/KvClasses.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// A record that writes what happens to it into a shared log: "u1" for the undo
// of record 1, "r1" for its redo, "~1" when it is freed.
class TLoggedState : public TKvCommandState {
public:
    TLoggedState(std::string& Log, int Id) : FLog(Log), FId(Id) {}
    ~TLoggedState() override { FLog += "~" + std::to_string(FId); }
    void Undo() override { FLog += "u" + std::to_string(FId); }
    void Redo() override { FLog += "r" + std::to_string(FId); }

private:
    std::string& FLog;
    int FId;
};

class CommandHistory : public ::testing::Test {
protected:
    TKvCommandState* Add(int Id) {
        auto state = std::make_unique<TLoggedState>(Log, Id);
        TKvCommandState* raw = state.get();
        History.Add(std::move(state));
        return raw;
    }
    std::string Log;
    TKvCommandHistoryList History;
};

TEST_F(CommandHistory, EmptyHistoryHasNothingToUndoOrRedo) {
    EXPECT_FALSE(History.CanUndo());
    EXPECT_FALSE(History.CanRedo());
    EXPECT_EQ(History.LastUndoState(), nullptr);
    EXPECT_EQ(History.NextRedoState(), nullptr);
    EXPECT_EQ(History.CurrentIndex(), -1);
    History.Undo();
    History.Redo();
    EXPECT_EQ(Log, "");
    History.Add(nullptr);
    EXPECT_EQ(History.Count(), 0);
}

TEST_F(CommandHistory, UndoAndRedoMoveTheCursorAndCallTheRecords) {
    TKvCommandState* s1 = Add(1);
    TKvCommandState* s2 = Add(2);
    EXPECT_EQ(History.Current(), 2);
    EXPECT_EQ(History.LastUndoState(), s2);
    EXPECT_EQ(History.NextRedoState(), nullptr);

    History.Undo();
    EXPECT_EQ(Log, "u2");
    EXPECT_EQ(History.Current(), 1);
    EXPECT_EQ(History.CurrentIndex(), 0);
    EXPECT_EQ(History.LastUndoState(), s1);
    EXPECT_EQ(History.NextRedoState(), s2);

    History.Undo();
    History.Undo(); // nothing left: no call
    EXPECT_EQ(Log, "u2u1");
    EXPECT_FALSE(History.CanUndo());
    EXPECT_EQ(History.LastUndoState(), nullptr);

    History.Redo();
    History.Redo();
    History.Redo(); // at the end: no call
    EXPECT_EQ(Log, "u2u1r1r2");
    EXPECT_EQ(History.Current(), 2);
    EXPECT_FALSE(History.CanRedo());
}

TEST_F(CommandHistory, AddingAfterUndoFreesTheUndoneRecordsNewestFirst) {
    Add(1);
    Add(2);
    Add(3);
    History.Undo();
    History.Undo();
    EXPECT_EQ(History.Current(), 1);
    Log.clear();
    TKvCommandState* s4 = Add(4);
    EXPECT_EQ(Log, "~3~2");
    EXPECT_EQ(History.Count(), 2);
    EXPECT_EQ(History.Current(), 2);
    EXPECT_EQ(History.LastUndoState(), s4);
    EXPECT_FALSE(History.CanRedo());
}

TEST(CommandHistoryLifetime, TheHistoryFreesEveryRecordNewestFirst) {
    std::string log;
    {
        TKvCommandHistoryList history;
        for (int id = 1; id <= 3; ++id)
            history.Add(std::make_unique<TLoggedState>(log, id));
        history.Undo(); // undone records are freed with the others
    }
    EXPECT_EQ(log, "u3~3~2~1");
}

// The saved mark stays at the position where it was set: the cursor is at it
// again after undo and redo back there, never once the records that led to it
// were discarded, and never after ClearSavedMark. OnMoved hears every move.
TEST_F(CommandHistory, TheSavedMarkStaysWhereItWasSet) {
    struct TCase {
        const char* Steps; // a add, u undo, r redo, m mark, c clear mark, x clear history
        const char* At;    // AtSavedMark after each step
    };
    const TCase cases[] = {
        {"amur", "a0m1u0r1"}, {"aamuur", "a0a0m1u0u0r0"}, {"amuau", "a0m1u0a0u0"},
        {"au", "a0u1"},       {"cau", "c0a0u0"},          {"amx", "a0m1x1"},
        {"aux", "a0u1x1"},    {"amaxa", "a0m1a0x0a0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Steps);
        TKvCommandHistoryList history;
        int moves = 0;
        history.OnMoved = [&] { ++moves; };
        std::string at;
        int expectedMoves = 0;
        for (const char* step = c.Steps; *step; ++step) {
            switch (*step) {
            case 'a':
                history.Add(std::make_unique<TLoggedState>(Log, 0));
                ++expectedMoves;
                break;
            case 'u':
                history.Undo();
                ++expectedMoves;
                break;
            case 'r':
                history.Redo();
                ++expectedMoves;
                break;
            case 'm':
                history.MarkSaved();
                break;
            case 'c':
                history.ClearSavedMark();
                break;
            case 'x':
                history.Clear();
                ++expectedMoves;
                break;
            }
            at += *step;
            at += history.AtSavedMark() ? '1' : '0';
        }
        EXPECT_EQ(at, c.At);
        EXPECT_EQ(moves, expectedMoves);
    }
}

} // namespace

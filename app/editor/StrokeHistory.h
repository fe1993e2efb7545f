// StrokeHistory: undo and redo of painting, one stroke (button press to release) at a time.
// A stroke keeps only the item records it added or removed, never a copy of a generator's
// whole item list, so that a stroke on a million-item forest costs what the stroke touched.
//
// Undo and redo put the item lists back exactly, order included: the strokes are undone last
// first, so each stroke finds the list as it left it. A list that was changed behind the
// history's back (its records no longer where the stroke left them) is refused, and the
// history is cleared rather than guessing.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "generator/NatureItemInfo.h"

class Obn_DX8_NatureGenerator;

namespace editor {

// One change to one generator's item list.
struct ItemChange {
    enum class Kind { Added, Removed };
    Obn_DX8_NatureGenerator* generator = nullptr;
    Kind kind = Kind::Added;
    // Added: the records appended, the first of them at index `first`.
    // Removed: the records taken out, at `indices` (ascending) of the list as it was before.
    int first = 0;
    int countBefore = 0;  // the list's item count before the change
    std::vector<int> indices;
    std::vector<NatureItemInfo> records;
};

struct Stroke {
    std::string label;  // what the stroke did, for the status line ("brush: 120 items added")
    std::vector<ItemChange> changes;
    unsigned long id = 0;  // unique in this history; 0 is the state before any stroke
};

class StrokeHistory {
public:
    // Keeps the last `depth` strokes (at least 1); older ones are forgotten.
    explicit StrokeHistory(size_t depth = 256);

    // Opens a stroke; the changes recorded until EndStroke belong to it.
    void BeginStroke(const std::string& label);
    // Adds a change to the open stroke; ignored when no stroke is open or it holds no record.
    void Record(ItemChange change);
    // Closes the stroke. A stroke that changed nothing is dropped; one that did clears redo.
    void EndStroke();
    bool StrokeOpen() const { return m_open; }

    // Undoes the last stroke (redoes the last undone one); false when there is none, or when
    // the item lists were changed outside the history (then the history is cleared and
    // *problem says so).
    bool Undo(std::string* problem = nullptr);
    bool Redo(std::string* problem = nullptr);
    bool CanUndo() const { return !m_done.empty(); }
    bool CanRedo() const { return !m_undone.empty(); }
    size_t UndoCount() const { return m_done.size(); }
    size_t RedoCount() const { return m_undone.size(); }
    const Stroke* LastDone() const { return m_done.empty() ? nullptr : &m_done.back(); }
    void Clear();

    // The stroke the item lists now end with (0: none since the start or the last Clear):
    // a saved state and the present one are the same exactly when their ids are.
    unsigned long StateId() const;

private:
    // Redo (forward) or undo one stroke.
    bool Step(bool forward, std::string* problem);

    size_t m_depth;
    std::deque<Stroke> m_done;
    std::vector<Stroke> m_undone;
    Stroke m_current;
    bool m_open = false;
    unsigned long m_nextId = 1;
    unsigned long m_baseId = 0;  // the state below the oldest kept stroke
};

// The item list operations the history is made of; each keeps the records' order.
// Appends copies of the records.
void AppendItems(Obn_DX8_NatureGenerator& generator, const std::vector<NatureItemInfo>& records);
// Removes `count` items from the end.
void RemoveLastItems(Obn_DX8_NatureGenerator& generator, int count);
// Puts records back at the given ascending indices (of the list as it will be afterwards).
void InsertItems(Obn_DX8_NatureGenerator& generator, const std::vector<int>& indices,
                 const std::vector<NatureItemInfo>& records);
// Removes the items at the given ascending indices.
void RemoveItems(Obn_DX8_NatureGenerator& generator, const std::vector<int>& indices);

// Applies a change forward (redo) or backward (undo); false, with nothing changed, when the list
// does not hold what the change expects.
bool ApplyChange(const ItemChange& change, bool forward);

}  // namespace editor

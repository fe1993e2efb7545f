/*
 * Keeps painting strokes as lists of item changes and replays them backward or forward on the
 * generators' item lists. A stroke is gathered between BeginStroke and EndStroke, then moves
 * between the done and undone stacks as Step applies it. Before each change is applied, the list
 * is checked against what the change expects, and a mismatch clears the whole history. Indices in
 * a change are meaningful only for the list as it stood at that moment, so strokes and the changes
 * within them must be replayed in strict order.
 */
#include "StrokeHistory.h"

#include <algorithm>
#include <cstring>

#include "generator/NatureGenerator.h"

namespace editor {

namespace {

// Compares the matrix bytes exactly and no other field; a null item counts as different.
bool SameMatrix(const NatureItemInfo* item, const NatureItemInfo& record) {
    return item && std::memcmp(&item->Matrix, &record.Matrix, sizeof(D3DXMATRIX)) == 0;
}

int CountAfter(const ItemChange& change) {
    const int m = static_cast<int>(change.records.size());
    return change.kind == ItemChange::Kind::Added ? change.countBefore + m : change.countBefore - m;
}

// Whether the list holds what applying the change in that direction expects.
bool Expected(const ItemChange& change, bool forward) {
    Obn_DX8_NatureGenerator& g = *change.generator;
    const int count = g.GetNatureItemCount();
    // The count is checked in every case. It also ensures that the indices looked up below lie
    // within the list.
    if (count != (forward ? change.countBefore : CountAfter(change))) return false;
    const bool added = change.kind == ItemChange::Kind::Added;
    // Only items about to be taken out are compared with their records; when items are to be put
    // in, the count is the only check.
    if (added && !forward) {
        for (size_t k = 0; k < change.records.size(); ++k) {
            if (!SameMatrix(g.GetNatureItem(change.first + static_cast<int>(k)), change.records[k])) return false;
        }
    }
    if (!added && forward) {
        for (size_t k = 0; k < change.records.size(); ++k) {
            if (!SameMatrix(g.GetNatureItem(change.indices[k]), change.records[k])) return false;
        }
    }
    return true;
}

}  // namespace

void AppendItems(Obn_DX8_NatureGenerator& generator, const std::vector<NatureItemInfo>& records) {
    for (const NatureItemInfo& record : records) {
        // AddNatureItem takes a pointer to a record it may modify, so it gets a copy and the
        // history's record stays intact for a later redo.
        NatureItemInfo copy = record;
        generator.AddNatureItem(&copy, false);
    }
}

void RemoveLastItems(Obn_DX8_NatureGenerator& generator, int count) {
    for (int k = 0; k < count; ++k) generator.RemoveNatureItem(generator.GetNatureItemCount() - 1);
}

// Grows the list by appending, then overwrites from the back. Putting X and Y at 1 and 3 into A B
// C: C moves to 4, Y goes to 3, B moves to 2, X goes to 1, and A stays, giving A X B Y C.
void InsertItems(Obn_DX8_NatureGenerator& generator, const std::vector<int>& indices,
                 const std::vector<NatureItemInfo>& records) {
    const int before = generator.GetNatureItemCount();
    AppendItems(generator, records);
    // One pass from the back: each record moves up by the number of insertions at or below it.
    int read = before - 1;
    int next = static_cast<int>(indices.size()) - 1;
    // The read position never passes the write position, so no record is overwritten before it has
    // been moved. Once the last insertion is placed, everything below is already right.
    for (int write = generator.GetNatureItemCount() - 1; write >= 0 && next >= 0; --write) {
        NatureItemInfo* target = generator.GetNatureItem(write);
        if (indices[next] == write) {
            *target = records[next--];
        } else {
            *target = *generator.GetNatureItem(read--);
        }
    }
}

// Closes the gaps in one pass, then drops the tail. Taking 1 and 3 out of A X B Y C moves B to 1
// and C to 2, and the last two places are removed. The indices must be ascending and without
// duplicates.
void RemoveItems(Obn_DX8_NatureGenerator& generator, const std::vector<int>& indices) {
    if (indices.empty()) return;
    const int count = generator.GetNatureItemCount();
    int write = indices[0];
    size_t next = 0;
    for (int read = indices[0]; read < count; ++read) {
        if (next < indices.size() && indices[next] == read) {
            ++next;
            continue;
        }
        *generator.GetNatureItem(write++) = *generator.GetNatureItem(read);
    }
    RemoveLastItems(generator, static_cast<int>(indices.size()));
}

bool ApplyChange(const ItemChange& change, bool forward) {
    if (!change.generator || !Expected(change, forward)) return false;
    Obn_DX8_NatureGenerator& g = *change.generator;
    const int m = static_cast<int>(change.records.size());
    if (change.kind == ItemChange::Kind::Added) {
        if (forward) {
            AppendItems(g, change.records);
        } else {
            RemoveLastItems(g, m);
        }
    } else {
        if (forward) {
            RemoveItems(g, change.indices);
        } else {
            InsertItems(g, change.indices, change.records);
        }
    }
    return true;
}

StrokeHistory::StrokeHistory(size_t depth) : m_depth(std::max<size_t>(depth, 1)) {}

void StrokeHistory::BeginStroke(const std::string& label) {
    // A stroke left open is closed and kept, not lost.
    if (m_open) EndStroke();
    m_current = Stroke{};
    m_current.label = label;
    m_open = true;
}

void StrokeHistory::Record(ItemChange change) {
    if (!m_open || !change.generator || change.records.empty()) return;
    m_current.changes.push_back(std::move(change));
}

void StrokeHistory::EndStroke() {
    if (!m_open) return;
    m_open = false;
    if (m_current.changes.empty()) return;
    m_current.id = m_nextId++;
    // Redo strokes were recorded against a list that this new stroke has changed, so they no
    // longer fit.
    m_undone.clear();
    m_done.push_back(std::move(m_current));
    while (m_done.size() > m_depth) {
        // The dropped stroke's id becomes the bottom state. With depth 2 and strokes 1, 2 and 3,
        // undoing 3 and 2 leaves the list as stroke 1 left it, and StateId returns 1.
        m_baseId = m_done.front().id;
        m_done.pop_front();
    }
}

bool StrokeHistory::Undo(std::string* problem) { return Step(false, problem); }

bool StrokeHistory::Redo(std::string* problem) { return Step(true, problem); }

bool StrokeHistory::Step(bool forward, std::string* problem) {
    // An unfinished stroke is closed first, so an undo in the middle of a drag takes back what the
    // drag has done so far.
    if (m_open) EndStroke();
    if (forward ? m_undone.empty() : m_done.empty()) return false;
    Stroke& stroke = forward ? m_undone.back() : m_done.back();
    const size_t count = stroke.changes.size();
    for (size_t k = 0; k < count; ++k) {
        // Undo takes a stroke's changes back last first.
        const ItemChange& change = stroke.changes[forward ? k : count - 1 - k];
        // Each change is checked just before it is applied, because it expects the list as the
        // previous change left it. Clear destroys the stroke referred to here, so the function
        // must return at once.
        if (!ApplyChange(change, forward)) {
            if (problem) *problem = "the items were changed outside the editor's history; undo history cleared";
            Clear();
            return false;
        }
    }
    if (forward) {
        // The stroke keeps its id on the way, so redoing it brings back the same StateId as before
        // the undo.
        m_done.push_back(std::move(stroke));
        m_undone.pop_back();
    } else {
        m_undone.push_back(std::move(stroke));
        m_done.pop_back();
    }
    return true;
}

void StrokeHistory::Clear() {
    // The present state gets an id of its own: it matches no state saved before.
    m_baseId = m_nextId++;
    m_done.clear();
    m_undone.clear();
    // Changes recorded after this are ignored until the next BeginStroke, which also discards
    // whatever the current stroke had gathered.
    m_open = false;
}

unsigned long StrokeHistory::StateId() const { return m_done.empty() ? m_baseId : m_done.back().id; }

}  // namespace editor

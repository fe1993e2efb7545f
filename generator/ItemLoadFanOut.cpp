// Loading many items into an empty list over worker threads (oneTBB).
//
// This thread reads the file's pieces in order, since the host's loader is not thread-safe and
// checks its checksum as it reads; it takes each piece's records from the store, which hands out
// the same runs in the same order as on one thread. Worker threads make the records of the pieces
// read: they have the system make the records' pages (clearing them), write the matrices with
// their scales, and write the records' places into the caller's array. Workers run only the
// plug-in's code on its own memory: the caller appends the array to the host's list afterwards. A
// ring of piece buffers lets this thread read ahead while they do. The records, their places and
// the list come out as a load on one thread makes them.
//
// Pieces are taken in order, each once, by whichever thread takes it first: a worker, or this
// thread when it needs the piece's buffer back, or when no worker has started by the last piece.
// So the load goes on while no worker is free, and this thread never waits for one to start.

#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "generator/ItemPool.h"
#include "generator/ItemScales.h"
#include "generator/NatureGenerator.h"
#include "portable/Portability.h"
#include "spatial/TreeBuildScratch.h"

#if defined(VERDURE_HAS_SSE2)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

// A piece is one huge page of matrices, and the ring four pieces: large pieces cost the reader
// less than small ones, since its copy then seldom refills lines a worker is reading.
constexpr size_t kPieceItems = kHugePageBytes / sizeof(D3DXMATRIX);
constexpr size_t kPieceBytes = kPieceItems * sizeof(D3DXMATRIX);
constexpr size_t kRingPieces = 4;
constexpr size_t kRingBytes = kRingPieces * kPieceBytes;
// More workers would only wait for this thread's reads.
constexpr size_t kMaxWorkers = 7;
// A piece spans at most two of the large slabs a load of many items takes, each of which holds
// more records than a piece; a further run is made by the thread that reads.
constexpr size_t kMaxRuns = 2;
static_assert(NatureItemPool::kLargeSlabCapacity >= kPieceItems, "a piece spans at most two large slabs");

// Waiting for another thread: a pause while the wait is short, then the processor given up, so
// that a thread spinning on a busy machine does not keep the one it waits for from running.
class Backoff {
public:
    void Pause() {
        if (++m_spins < kSpinsBeforeYield) {
#if defined(VERDURE_HAS_SSE2)
            _mm_pause();
#endif
            return;
        }
        std::this_thread::yield();
    }

private:
    static constexpr int kSpinsBeforeYield = 256;
    int m_spins = 0;
};

struct Run {
    NatureItemInfo* records;
    NatureItemInfo** entries;  // the records' places in the caller's array
    const D3DXMATRIX* matrices;
    size_t count;
    SlabPagesToMake pages;
};

// FillItemRecords with the records written past the caches: the reader's copy and the workers
// share the last-level cache, which the records, written once and read only later, would fill.
// Four records at a time are made in a small array as FillItemRecords makes them, the same bits,
// then streamed out; the fence makes them visible before the piece is marked made.
void FillItemRecordsStreaming(NatureItemInfo* records, const D3DXMATRIX* matrices, size_t count) {
    size_t i = 0;
#if defined(VERDURE_HAS_SSE2)
    constexpr size_t kVectors = 4 * sizeof(NatureItemInfo) / sizeof(__m128);
    static_assert(sizeof(NatureItemInfo) % sizeof(__m128) == 0, "records are whole vectors");
    // A large slab's records are 16-byte aligned; any others are written the plain way.
    const bool aligned = reinterpret_cast<uintptr_t>(records) % alignof(__m128) == 0;
    for (; aligned && i + 4 <= count; i += 4) {
        alignas(16) NatureItemInfo made[4];
        FillItemRecords(made, matrices + i, 4);
        const auto* from = reinterpret_cast<const float*>(made);
        auto* to = reinterpret_cast<float*>(records + i);
        for (size_t v = 0; v < kVectors; ++v) _mm_stream_ps(to + 4 * v, _mm_load_ps(from + 4 * v));
    }
    _mm_sfence();
#endif
    FillItemRecords(records + i, matrices + i, count - i);
}

void MakeRun(const Run& run) {
    NatureItemPool::MakePages(run.pages);
    FillItemRecordsStreaming(run.records, run.matrices, run.count);
    for (size_t k = 0; k < run.count; ++k) run.entries[k] = run.records + k;
}

struct Piece {
    D3DXMATRIX* matrices = nullptr;  // kPieceItems, in the ring
    Run runs[kMaxRuns] = {};
    size_t runCount = 0;
    std::atomic<bool> busy{false};  // read and not yet made

    void Add(const Run& run) {
        if (runCount < kMaxRuns) {
            runs[runCount++] = run;
        } else {
            MakeRun(run);
        }
    }
    void Make() {
        for (size_t r = 0; r < runCount; ++r) MakeRun(runs[r]);
        busy.store(false, std::memory_order_release);
    }
};

// The ring's pieces and the order they are read and taken in.
class PieceRing {
public:
    // The ring's pages are made at once, before the first read.
    explicit PieceRing(D3DXMATRIX* storage) {
        for (size_t p = 0; p < kRingPieces; ++p) m_pieces[p].matrices = storage + p * kPieceItems;
        PopulateLargeRegion(storage, kRingBytes);
    }

    // The buffer for the next piece, once no thread makes the piece it held before.
    Piece& Next() {
        Piece& piece = m_pieces[m_read % kRingPieces];
        if (m_read >= kRingPieces) {
            TakeUpTo(m_read - kRingPieces + 1);  // made here if no worker has taken it
            for (Backoff wait; piece.busy.load(std::memory_order_acquire);) wait.Pause();
        }
        piece.runCount = 0;
        return piece;
    }

    // The piece Next gave has been read and its runs added: it may be taken.
    void Publish(Piece& piece) {
        piece.busy.store(true, std::memory_order_relaxed);
        m_published.store(++m_read, std::memory_order_release);
    }

    // No more pieces come. A worker that has started stays until every piece is taken; with none
    // started this thread takes the rest. Returns once every piece is made.
    void Finish() {
        m_finished.store(true, std::memory_order_release);
        if (m_started.load(std::memory_order_acquire) == 0) TakeUpTo(m_read);
        for (Piece& piece : m_pieces) {
            for (Backoff wait; piece.busy.load(std::memory_order_acquire);) wait.Pause();
        }
    }

    // A worker: takes pieces as they are published, until Finish and every piece is taken.
    void Work() {
        m_started.fetch_add(1, std::memory_order_acq_rel);
        Backoff idle;
        for (;;) {
            const bool finished = m_finished.load(std::memory_order_acquire);
            size_t taken = m_taken.load(std::memory_order_relaxed);
            if (taken < m_published.load(std::memory_order_acquire)) {
                if (m_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) {
                    m_pieces[taken % kRingPieces].Make();
                    idle = Backoff();
                }
            } else if (finished) {
                return;
            } else {
                idle.Pause();
            }
        }
    }

private:
    // Takes and makes here every piece before `end` that no worker has taken.
    void TakeUpTo(size_t end) {
        for (size_t taken = m_taken.load(std::memory_order_relaxed); taken < end;) {
            if (m_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_acq_rel)) {
                m_pieces[taken % kRingPieces].Make();
                ++taken;
            }
        }
    }

    Piece m_pieces[kRingPieces];
    size_t m_read = 0;  // pieces read, on this thread
    std::atomic<size_t> m_published{0};
    std::atomic<size_t> m_taken{0};
    std::atomic<bool> m_finished{false};
    std::atomic<size_t> m_started{0};
};

// Workers for the ring on the task library's threads, as many as the task arena has beside this
// thread (fewer when tasks cannot be had). Every worker has ended when the object goes; Finish
// must have been called by then.
class RingWorkers {
public:
    explicit RingWorkers(PieceRing& ring) {
        const size_t workers = std::min(static_cast<size_t>(nature_tree::AllowedThreads() - 1), kMaxWorkers);
        try {
            for (size_t w = 0; w < workers; ++w) m_group.run([&ring] { ring.Work(); });
        } catch (...) {
            // No memory for a task: the workers started do the work, or this thread alone.
        }
    }
    RingWorkers(const RingWorkers&) = delete;
    RingWorkers& operator=(const RingWorkers&) = delete;
    ~RingWorkers() { m_group.wait(); }

private:
    oneapi::tbb::task_group m_group;
};

}  // namespace

bool Obn_DX8_NatureGenerator::LoadFansOut(size_t count) const {
    return m_pItemPool && m_pItemPool->TakesLargeSlabsOnly() && m_pItemPool->LiveRecords() == 0 &&
           m_ItemList.GetItemCount() == 0 && nature_tree::FanOut::For(count).Fans();
}

bool Obn_DX8_NatureGenerator::MakeRecordsFannedOut(size_t count, ItemMatrixReader read, void* context,
                                                   NatureItemInfo** records) {
    auto* storage = static_cast<D3DXMATRIX*>(AllocateLargeRegion(kRingBytes, kHugePageBytes));
    bool loaded = storage != nullptr;
    if (loaded) {
        PieceRing ring(storage);
        RingWorkers workers(ring);
        for (size_t made = 0; loaded && made < count;) {
            Piece& piece = ring.Next();
            const size_t m = std::min(kPieceItems, count - made);
            loaded = read(context, piece.matrices, made, m);
            for (size_t i = 0; loaded && i < m;) {
                size_t got = 0;
                SlabPagesToMake pages;
                NatureItemInfo* fresh = AllocateItemRecords(m - i, &got, &pages);
                if (!fresh) {
                    loaded = false;
                    break;
                }
                piece.Add(Run{fresh, records + made, piece.matrices + i, got, pages});
                made += got;
                i += got;
            }
            if (loaded) ring.Publish(piece);
        }
        ring.Finish();
    }  // every worker has ended here, before any record can go
    if (storage) FreeLargeRegion(storage, kRingBytes, kHugePageBytes);
    if (loaded) return true;
    // The store held no record before this load: every record it holds now is the load's.
    delete m_pItemPool;
    m_pItemPool = nullptr;
    return false;
}

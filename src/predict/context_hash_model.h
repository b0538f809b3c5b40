// Hashed context storage: a table of 64-byte buckets of seven 7-byte slots
// holding bit-history states and run records, and the ContextHashModel that
// looks up, trains and mixes C contexts per byte (6 mixer inputs each).
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(ZERVA_SCALAR)
#include <emmintrin.h>
#endif

#include "platform/compiler.h"
#include "platform/debug_check.h"
#include "predict/bit_history.h"

namespace zerva {

class WeightMixer;

struct Bucket {
    uint16_t checksum[7];
    uint8_t recent;
    uint8_t slot[7][7];
};
static_assert(sizeof(Bucket) == 64, "a bucket is one cache line");

struct BucketTable {
    Bucket* buckets = nullptr;  // 64-byte aligned, zero-filled
    uint32_t count = 0;         // a power of two
    // Slot (7 bytes) of checksum k in bucket b, claimed if needed.  The
    // checksums are compared all at once where SSE2 is available.
    inline uint8_t* findSlot(uint32_t bucket, uint16_t k);
    // The same rule written out slot by slot; the reference for tests.
    uint8_t* findSlotScalar(uint32_t bucket, uint16_t k);
    // The slot of checksum k in bucket b if it has one, else nullptr;
    // changes nothing (for prefetch hints).
    inline const uint8_t* peekSlot(uint32_t bucket, uint16_t k) const;
};

class ContextHashModel {
public:
    // The most contexts one model can have (the largest user has 43).
    static constexpr int maxContexts = 64;
    // Mixer inputs per set context: the run input and five state inputs.
    static constexpr int inputsPerContext = 6;
    // Buckets are fetched this many contexts before their lookup: the
    // processor keeps only a few dozen fetches in flight and drops the
    // prefetches beyond that, so they are spread over the pass.
    static constexpr int prefetchAhead = 10;
    // The slot a byte-start lookup will find is looked at this many contexts
    // ahead (its bucket has arrived by then), to fetch what pre-filling it
    // will write.
    static constexpr int prefillAhead = 4;

    // The low bits of a checksum that carry the context number, unless the
    // model is made with 0 (then the checksum is the hash's top half alone).
    static constexpr int defaultChecksumShift = 3;

    // memory: table size in bytes (a power of two, >= 16384); contexts: C
    // (1..maxContexts); random: the stream's random sequence, which the
    // state steps draw (shared by every hashed model of the stream, and
    // reached only on the rare steps that draw); checksumShift: see
    // defaultChecksumShift.
    ContextHashModel(uint64_t memory, int contexts, LaggedRandom& random, int checksumShift = defaultChecksumShift);
    ~ContextHashModel();
    ContextHashModel(const ContextHashModel&) = delete;
    ContextHashModel& operator=(const ContextHashModel&) = delete;

    // Context number setCount gets contextHash(x, setCount).  Inline: every
    // model sets its contexts at every byte start.
    void set(uint32_t x) {
        ZERVA_DEBUG_CHECK(setCount_ < contexts_, "more contexts set in a byte than the model was made for");
        if (setCount_ >= contexts_) return;  // the owner sets at most C per byte
        const uint32_t hash = contextHash(x, uint32_t(setCount_));
        // The lookup at bit 0 of this byte uses partialByte 1.  Only the
        // first few buckets are fetched here; mix fetches the others a few
        // contexts ahead (see prefetchAhead).
        if (setCount_ < prefetchAhead) prefetch(&table_.buckets[(hash + 1) & bucketMask_]);
        checksums_[setCount_] = checksumOf(hash, setCount_);
        slots_[setCount_++].hash = hash;
    }
    // Trains, finds the next bit's states, adds 6 inputs per set context;
    // returns how many contexts have a non-zero state for the next bit.
    int mix(WeightMixer& mixer, const CodingState& cs) {
        return mix(mixer, cs.partialByte, cs.bitPosition, cs.lastBit, cs.recentByte[1]);
    }

    int setCount() const { return setCount_; }
    BucketTable& table() { return table_; }

private:
    // Where each context stands in the bucket table.  A context without
    // states for the current bit points its bitSlot at noState_, which
    // always reads 0 when a state is taken from it.  The context's
    // HistoryMap keeps its entries in mapEntries_; its lastState and a copy
    // of that entry's value live here, so that training needs no load.
    struct ContextSlots {
        uint8_t* bitSlot;    // state byte of the current bit
        uint8_t* byteSlot;   // slot found by the last lookup
        uint8_t* runSlot;    // run count and run byte of the byte's slot
        uint32_t hash;       // context hash of the current byte
        uint16_t lastEntry;  // the value of mapEntries[lastState]
        uint8_t lastState;   // the HistoryMap's lastState
    };

    // How the state byte of the next bit is found, by bitPosition.
    enum class NextState {
        byteStart,    // 0: look up the byte's first slot, close the run record
        secondState,  // 1: byte 1 or 2 of the slot of bit 0
        slotStart,    // 2, 5: look up a new slot (if the context has a run record)
        laterSecond,  // 3, 6: byte 1 or 2 of that slot
        thirdState,   // 4, 7: byte 3 to 6 of that slot
    };
    // mix with the coding position's values it reads: the bits of the
    // current byte so far, their number, the bit just coded and the byte
    // just completed.
    int mix(WeightMixer& mixer, int partialByte, int bitPosition, int lastBit, uint8_t newestByte);
    template <NextState kind>
    int mixContexts(int16_t* inputs, int p, int b, int y, uint8_t newestByte);

    // The bucket table with its mask, as a pass over the contexts holds them
    // in locals: to the compiler a slot byte written in the loop could be
    // any member, which it would load again after every write.
    struct TableView {
        BucketTable table;
        uint32_t mask;
        Bucket* bucket(uint32_t hash) const { return &table.buckets[hash & mask]; }
        uint8_t* findSlot(uint32_t hash, uint16_t k) { return table.findSlot(hash & mask, k); }
    };
    TableView tableView() const { return TableView{table_, bucketMask_}; }

    // The checksum of context number i with hash `hash`: the top half of the
    // hash with its low checksumShift bits replaced by the context number
    // (which may carry upwards); the whole top half when the shift is 0.
    uint16_t checksumOf(uint32_t hash, int i) const {
        const int s = checksumShift_;
        const uint32_t top = ((hash >> 16) >> s) << s;
        return uint16_t(top + (s != 0 ? uint32_t(i) : 0));
    }
    static void prefetchPrefillBuckets(const TableView& view, const ContextSlots& cx, uint16_t checksum, uint32_t p);
    // `byte`: the byte just completed.
    static void startByte(TableView& view, ContextSlots& cx, uint16_t checksum, uint8_t byte);
    static void prefillNextSlots(TableView& view, const ContextSlots& cx, uint16_t checksum);

    BucketTable table_;
    LaggedRandom& random_;
    uint32_t bucketMask_;
    int contexts_;
    int checksumShift_;
    int setCount_ = 0;
    uint8_t noState_ = 0;
    ContextSlots slots_[maxContexts];
    uint16_t checksums_[maxContexts] = {};   // of each context set, made by set
    uint16_t mapEntries_[maxContexts][256];  // the HistoryMap of each context
};

// The newest slot if it has the checksum; else the first slot that has it,
// which becomes the newest; else the slot with the smallest first state
// among those not used in the last two lookups (the lower number on ties) is
// cleared and claimed.
inline uint8_t* BucketTable::findSlot(uint32_t bucket, uint16_t k) {
#if defined(__SSE2__) && !defined(ZERVA_SCALAR)
    Bucket& b = buckets[bucket];
    const int newest = b.recent & 15;
    // Bytes 0-13 of the bucket are the seven checksums (14 and 15 are the
    // recent byte and slot 0's first state, masked off).  The newest slot
    // is always the first with its checksum, so the first hit is the slot
    // either way; only a hit on another slot moves it to the front.
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b));
    const uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_set1_epi16(int16_t(k))))) & 0x3FFFu;
    if (hits) {
        const int j = __builtin_ctz(hits) >> 1;
        const uint8_t moved = uint8_t((b.recent << 4) + j);
        b.recent = j == newest ? b.recent : moved;
        return b.slot[j];
    }
    // Smallest (state * 8 + slot number) among the replaceable slots.
    const int previous = b.recent >> 4;
    uint32_t best = 0xFFFF;
    for (int j = 0; j < 7; ++j) {
        const uint32_t key = (j == newest || j == previous) ? 0xFFFFu : (uint32_t(b.slot[j][0]) << 3) | uint32_t(j);
        best = key < best ? key : best;
    }
    const int j = int(best & 7);
    b.recent = uint8_t(240 + j);
    b.checksum[j] = k;
    uint8_t* slot = b.slot[j];
    for (int i = 0; i < 7; ++i) slot[i] = 0;
    return slot;
#else
    return findSlotScalar(bucket, k);
#endif
}

inline const uint8_t* BucketTable::peekSlot(uint32_t bucket, uint16_t k) const {
    const Bucket& b = buckets[bucket];
#if defined(__SSE2__) && !defined(ZERVA_SCALAR)
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b));
    const uint32_t hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_set1_epi16(int16_t(k))))) & 0x3FFFu;
    return hits ? b.slot[__builtin_ctz(hits) >> 1] : nullptr;
#else
    for (int j = 0; j < 7; ++j)
        if (b.checksum[j] == k) return b.slot[j];
    return nullptr;
#endif
}

}  // namespace zerva

// Hashed context storage: the bucket table with its slot replacement rule,
// and the ContextHashModel that per bit trains each context's state, finds
// the state of the next bit and adds six mixer inputs per context.
#include "predict/context_hash_model.h"

#include <cstring>

#include "platform/compiler.h"
#include "platform/debug_check.h"
#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {

namespace {

// The run input for a run count r and a run byte u, by how u stands to the
// bits so far (see runColumnOf): [r][0] it agrees and predicts a 0, [r][1]
// it agrees and predicts a 1, [r][2..3] it disagrees.  The strength is
// scaledLog(r + 1) times 8 for an even count (a run of the same byte),
// times 4 for an odd one.
struct RunInputTable {
    int16_t input[256][4];
};

RunInputTable makeRunInputs() {
    RunInputTable table{};
    for (int r = 0; r < 256; ++r) {
        const int strength = scaledLog(r + 1) << ((r & 1) ? 2 : 3);
        table.input[r][0] = int16_t(-strength);
        table.input[r][1] = int16_t(strength);
        table.input[r][2] = table.input[r][3] = 0;
    }
    return table;
}

// The five state inputs of a context, from the state t and the stretched
// and plain probabilities s2 and h of its HistoryMap entry: with z = 1 when
// t has seen no zeros and o = 1 when it has seen no ones, they are s2,
// 2h - 255, (z - o) s2, (z ? h : 0) - (o ? 255 - h : 0) and
// (z ? 255 - h : 0) - (o ? h : 0).  Each is scale * v + offset with v the
// lane's value of [h, s2, h, s2, h, h, h, h]: lanes 1 to 5 of one 8-lane
// vector (lane 0 takes the run input, lanes 6 and 7 come out 0).
struct alignas(16) StateInputRule {
    int16_t scale[8];
    int16_t offset[8];
};
struct StateInputTable {
    StateInputRule rule[256];
};

StateInputTable makeStateInputRules() {
    StateInputTable table{};
    for (int t = 0; t < 256; ++t) {
        const int z = bitHistoryTable[t].zeroCount == 0;
        const int o = bitHistoryTable[t].oneCount == 0;
        const int unseen = z + o;
        table.rule[t] = StateInputRule{{0, 1, 2, int16_t(z - o), int16_t(unseen), int16_t(-unseen), 0, 0},
                                       {0, 0, -255, 0, int16_t(-255 * o), int16_t(255 * z), 0, 0}};
    }
    return table;
}

// Every constant table one context's step reads, in one object, so that
// the loop over the contexts reaches them all from one base address: the
// state transitions (a copy of bitHistoryTable's), the run inputs and the
// state input rules.
struct ContextStepTables {
    StateInputTable stateInputs;
    RunInputTable runInputs;
    uint8_t nextState[2][256];  // by bit, then state
    // The column of runInputs for run byte u after the bits so far p
    // (runColumn[p][u], p with its leading 1): 0 when u agrees with them and
    // predicts a 0, 1 when it predicts a 1, 2 or 3 when it disagrees.
    uint8_t runColumn[256][256];
    // The two values the state inputs are made of, by HistoryMap
    // probability q (12 bits): logit(q) >> 2 in the high half, q >> 4 in
    // the low half.
    uint32_t stateValues[4096];
};

// The run byte u agrees with the b bits so far p when (u + 256) differs from
// them, placed at the same height, only in its 8 - b low bits; the
// difference shifted by 7 - b is then 0 (u predicts a 0) or 1 (a 1).
uint8_t runColumnOf(int p, int u) {
    int b = 0;
    while ((p >> (b + 1)) != 0) ++b;
    const int standing = ((u + 256) ^ (p << (8 - b))) >> (7 - b);
    return uint8_t(standing < 3 ? standing : 3);
}

ContextStepTables makeContextStepTables() {
    ContextStepTables tables{};
    tables.stateInputs = makeStateInputRules();
    tables.runInputs = makeRunInputs();
    for (int t = 0; t < 256; ++t) {
        tables.nextState[0][t] = bitHistoryTable[t].nextState[0];
        tables.nextState[1][t] = bitHistoryTable[t].nextState[1];
    }
    for (int p = 1; p < 256; ++p)
        for (int u = 0; u < 256; ++u) tables.runColumn[p][u] = runColumnOf(p, u);
    for (int q = 0; q < 4096; ++q) tables.stateValues[q] = (uint32_t(logit(q) >> 2) << 16) | uint32_t(q >> 4);
    return tables;
}

// Made once, when the program is loaded (from tables that are constants),
// and only read after that: every model of every stream shares it.
const ContextStepTables stepTables = makeContextStepTables();

// advanceState with the transitions after one bit (a row of
// stepTables.nextState).
inline uint8_t advanceStateBy(const uint8_t* transitions, uint8_t state, LaggedRandom& random) {
    const int next = transitions[state];
    if (__builtin_expect(next < 204, 1)) return uint8_t(next);
    return advanceStateHeldBack(next, random);
}

// Writes the six inputs of one context: the run input, then the five state
// inputs of state t with HistoryMap probability q (12 bits).  The packed
// form stores a whole 8-lane vector; the two lanes past the six are 0 and
// are overwritten by the next context (the mixer keeps room for them).
inline void writeContextInputs(const ContextStepTables& tables, int16_t* in, int run, int t, int q) {
    const StateInputRule& rule = tables.stateInputs.rule[t];
#if defined(__SSE2__) && !defined(ZERVA_SCALAR)
    const __m128i pair = _mm_cvtsi32_si128(int(tables.stateValues[q]));    // h s2
    const __m128i v = _mm_shufflehi_epi16(_mm_shuffle_epi32(pair, 0), 0);  // h s2 h s2 h h h h
    const __m128i scale = _mm_load_si128(reinterpret_cast<const __m128i*>(rule.scale));
    const __m128i offset = _mm_load_si128(reinterpret_cast<const __m128i*>(rule.offset));
    const __m128i lanes = _mm_add_epi16(_mm_mullo_epi16(v, scale), offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(in), _mm_insert_epi16(lanes, run, 0));
#else
    const int s2 = logit(q) >> 2;
    const int h = q >> 4;
    const int value[6] = {0, s2, h, s2, h, h};
    in[0] = int16_t(run);
    for (int k = 1; k < 6; ++k) in[k] = int16_t(rule.scale[k] * value[k] + rule.offset[k]);
#endif
}

}  // namespace

uint8_t* BucketTable::findSlotScalar(uint32_t bucket, uint16_t k) {
    Bucket& b = buckets[bucket];
    const int newest = b.recent & 15;
    if (b.checksum[newest] == k) return b.slot[newest];

    // Scan for the checksum; on the way pick the slot to replace: the one
    // with the smallest first-bit state among those not used in the last two
    // lookups, the lower number on ties.
    const int previous = b.recent >> 4;
    int candidate = -1;
    for (int j = 0; j < 7; ++j) {
        if (b.checksum[j] == k) {
            b.recent = uint8_t((b.recent << 4) + j);
            return b.slot[j];
        }
        if (j == newest || j == previous) continue;
        if (candidate < 0 || b.slot[j][0] < b.slot[candidate][0]) candidate = j;
    }
    b.recent = uint8_t(240 + candidate);
    b.checksum[candidate] = k;
    uint8_t* slot = b.slot[candidate];
    for (int i = 0; i < 7; ++i) slot[i] = 0;
    return slot;
}

ContextHashModel::ContextHashModel(uint64_t memory, int contexts, LaggedRandom& random, int checksumShift)
    : random_(random), contexts_(contexts), checksumShift_(checksumShift) {
    ZERVA_DEBUG_CHECK(contexts >= 1 && contexts <= maxContexts, "ContextHashModel: 1 to maxContexts contexts");
    table_.count = uint32_t(memory / sizeof(Bucket));
    table_.buckets = static_cast<Bucket*>(allocateTable(memory, 64));
    bucketMask_ = table_.count - 1;
    uint8_t* first = table_.buckets[0].slot[0];
    const HistoryMap fresh;
    for (auto& entries : mapEntries_) std::memcpy(entries, fresh.entry, sizeof entries);
    for (ContextSlots& cx : slots_) cx = ContextSlots{first, first, first + 3, 0, fresh.entry[0], 0};
}

ContextHashModel::~ContextHashModel() { freeTable(table_.buckets); }

// A look ahead at the slot a byte-start lookup will find: when the context
// recurs for the first time there, prefillNextSlots will write two more
// buckets, which start loading now.  Only a hint: nothing is changed.
void ContextHashModel::prefetchPrefillBuckets(const TableView& view, const ContextSlots& cx, uint16_t checksum,
                                              uint32_t p) {
    const uint32_t bucket = (cx.hash + p) & view.mask;
    const uint8_t* slot = view.table.peekSlot(bucket, checksum);
    if (slot == nullptr) return;
    // Without a branch on the slot: when it will not pre-fill, both hints
    // go to the bucket just looked at (already loaded, so free).
    const uint32_t v = uint32_t(slot[4]) + 256;
    const bool prefills = slot[3] == 2;
    prefetch(view.bucket(prefills ? cx.hash + (v >> 6) : bucket));
    prefetch(view.bucket(prefills ? cx.hash + (v >> 3) : bucket));
}

// After a context has been completed once, fills the slots of bits 2-4 and
// 5-7 with the states (1: one 0 seen, 2: one 1 seen) of the byte that
// followed it, as they would be after seeing that byte once.
void ContextHashModel::prefillNextSlots(TableView& view, const ContextSlots& cx, uint16_t checksum) {
    const uint32_t v = uint32_t(cx.byteSlot[4]) + 256;
    uint8_t* f = view.findSlot(cx.hash + (v >> 6), checksum);
    f[0] = uint8_t(1 + ((v >> 5) & 1));
    f[f[0]] = uint8_t(1 + ((v >> 4) & 1));
    f[3 + ((v >> 4) & 3)] = uint8_t(1 + ((v >> 3) & 1));
    f = view.findSlot(cx.hash + (v >> 3), checksum);
    f[0] = uint8_t(1 + ((v >> 2) & 1));
    f[f[0]] = uint8_t(1 + ((v >> 1) & 1));
    f[3 + ((v >> 1) & 3)] = uint8_t(1 + (v & 1));
    cx.byteSlot[6] = 0;
}

// At bit 0, once byteSlot is the new byte's slot: pre-fill on the first
// recurrence, then close the run record of the byte just completed and move
// the run record to the new slot.
void ContextHashModel::startByte(TableView& view, ContextSlots& cx, uint16_t checksum, uint8_t c) {
    if (cx.byteSlot[3] == 2) prefillNextSlots(view, cx, checksum);
    // A first record or a different byte starts a run (count 2, or 1 after
    // another byte); the same byte again extends it up to 254.  Written
    // without branches: the byte always becomes c.
    const int count = cx.runSlot[0];
    const int sameByte = cx.runSlot[1] == c;
    const int extended = count < 254 ? count + 2 : count;
    cx.runSlot[1] = c;
    cx.runSlot[0] = uint8_t(count == 0 ? 2 : (sameByte ? extended : 1));
    cx.runSlot = cx.byteSlot + 3;
}

// One pass over the contexts for one bit: train the state of the bit just
// coded, find the state of the next bit, add the six inputs.  Every read and
// write of the bucket table happens in the same order as context by context
// in the plain rule (slots of different contexts can be the same bytes).
template <ContextHashModel::NextState kind>
int ContextHashModel::mixContexts(int16_t* in, int p, int b, int y, uint8_t newestByte) {
    TableView view = tableView();
    LaggedRandom& random = random_;
    const uint16_t* checksums = checksums_;
    const ContextStepTables& tables = stepTables;
    const int32_t target = HistoryMap::trainingTarget(y);
    const uint8_t* runColumn = tables.runColumn[p];
    const uint8_t* transitions = tables.nextState[y];
    const int sameSlotOffset = kind == NextState::thirdState ? 3 + (p & 3) : 1 + (p & 1);
    // After bits 1 and 4 the lookup of the next bit goes to one of two
    // neighbouring buckets.
    const bool fetchNextSlot = kind == NextState::secondState || (kind == NextState::thirdState && b == 4);
    const uint32_t nextSlotBucket = uint32_t(p) * 2;
    int known = 0;
    uint16_t* entries = mapEntries_[0];
    for (ContextSlots *cx = slots_, *end = slots_ + setCount_; cx != end;
         ++cx, in += inputsPerContext, entries += 256) {
        const int i = int(cx - slots_);
        if (kind == NextState::byteStart && end - cx > prefetchAhead)
            prefetch(view.bucket(cx[prefetchAhead].hash + uint32_t(p)));
        if (kind == NextState::byteStart && end - cx > prefillAhead)
            prefetchPrefillBuckets(view, cx[prefillAhead], checksums[i + prefillAhead], uint32_t(p));
        *cx->bitSlot = advanceStateBy(transitions, *cx->bitSlot, random);
        noState_ = 0;  // whatever the step wrote there

        uint8_t* next;
        if (kind == NextState::byteStart) {
            const uint16_t checksum = checksums[i];
            cx->byteSlot = view.findSlot(cx->hash + uint32_t(p), checksum);
            next = cx->byteSlot;
            startByte(view, *cx, checksum, newestByte);
        } else if (kind == NextState::secondState) {
            next = cx->byteSlot + sameSlotOffset;
        } else if (cx->runSlot[0] == 0) {
            next = &noState_;  // context never completed: no states kept
        } else if (kind == NextState::slotStart) {
            cx->byteSlot = view.findSlot(cx->hash + uint32_t(p), checksums[i]);
            next = cx->byteSlot;
        } else {
            next = cx->byteSlot + sameSlotOffset;
        }
        cx->bitSlot = next;

        // Run input: the byte that followed last time, while it agrees with
        // the bits so far, signed by the bit it predicts.
        const int r = cx->runSlot[0];
        if (fetchNextSlot && r != 0) {
            const uint32_t first = cx->hash + nextSlotBucket;
            prefetch(view.bucket(first));
            prefetch(view.bucket(first + 1));
        }
        const int run = tables.runInputs.input[r][runColumn[cx->runSlot[1]]];

        // The HistoryMap step: train the entry used last time, read the
        // state's entry (which may be the one just trained).
        const int t = *next;
        const int32_t e = cx->lastEntry;
        entries[cx->lastState] = uint16_t(e + ((target - e) >> 8));
        const uint16_t entry = entries[t];
        cx->lastState = uint8_t(t);
        cx->lastEntry = entry;

        // State inputs: the state's probability, stretched and plain, and
        // the same again when the history holds only one kind of bit.
        writeContextInputs(tables, in, run, t, entry >> 4);
        known += t != 0;
    }
    return known;
}

int ContextHashModel::mix(WeightMixer& mixer, int p, int b, int y, uint8_t c) {
    int16_t* in = mixer.appendInputs(inputsPerContext * setCount_);
    int known;
    switch (b) {
    case 0: known = mixContexts<NextState::byteStart>(in, p, b, y, c); break;
    case 1: known = mixContexts<NextState::secondState>(in, p, b, y, c); break;
    case 2:
    case 5: known = mixContexts<NextState::slotStart>(in, p, b, y, c); break;
    case 3:
    case 6: known = mixContexts<NextState::laterSecond>(in, p, b, y, c); break;
    default: known = mixContexts<NextState::thirdState>(in, p, b, y, c); break;
    }
    if (b == 7) setCount_ = 0;
    return known;
}

}  // namespace zerva

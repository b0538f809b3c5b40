// Hashed context storage: the bucket table with its slot replacement rule,
// and the ContextHashModel that per bit trains each context's state, finds
// the state of the next bit and adds six mixer inputs per context.
#include "predict/context_hash_model.h"

#include <cstdlib>

#include "platform/platform.h"
#include "predict/coding_state.h"
#include "predict/probability.h"
#include "predict/weight_mixer.h"

namespace zerva {

uint8_t* BucketTable::findSlot(uint32_t bucket, uint16_t k) {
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

ContextHashModel::ContextHashModel(uint64_t memory, int contexts) : contexts_(contexts) {
    if (contexts < 1 || contexts > maxContexts) {
        reportError("ContextHashModel: %d contexts requested, 1 to %d supported\n", contexts, maxContexts);
        std::abort();
    }
    initProbabilityTables();
    table_.count = uint32_t(memory / sizeof(Bucket));
    table_.buckets = static_cast<Bucket*>(allocateTable(memory, 64));
    bucketMask_ = table_.count - 1;
    uint8_t* first = table_.buckets[0].slot[0];
    for (ContextSlots& cx : slots_) cx = ContextSlots{first, first, first + 3, 0};
}

ContextHashModel::~ContextHashModel() { freeTable(table_.buckets); }

void ContextHashModel::set(uint32_t x) {
    if (setCount_ >= contexts_) return;  // the owner sets at most C per byte
    const uint32_t hash = contextHash(x, uint32_t(setCount_));
    slots_[setCount_++].hash = hash;
    // The lookup at bit 0 of this byte uses partialByte 1.
    __builtin_prefetch(&table_.buckets[(hash + 1) & bucketMask_]);
}

// Top half of the hash with its low checksumShift bits replaced by the
// context number (which may carry upwards); the whole top half when 0.
uint16_t ContextHashModel::checksumOf(int i) const {
    const int s = coding.checksumShift;
    const uint32_t top = ((slots_[i].hash >> 16) >> s) << s;
    return uint16_t(top + (s != 0 ? uint32_t(i) : 0));
}

// After a context has been completed once, fills the slots of bits 2-4 and
// 5-7 with the states (1: one 0 seen, 2: one 1 seen) of the byte that
// followed it, as they would be after seeing that byte once.
void ContextHashModel::prefillNextSlots(const ContextSlots& cx, uint16_t checksum) {
    const uint32_t v = uint32_t(cx.byteSlot[4]) + 256;
    uint8_t* f = table_.findSlot((cx.hash + (v >> 6)) & bucketMask_, checksum);
    f[0] = uint8_t(1 + ((v >> 5) & 1));
    f[f[0]] = uint8_t(1 + ((v >> 4) & 1));
    f[3 + ((v >> 4) & 3)] = uint8_t(1 + ((v >> 3) & 1));
    f = table_.findSlot((cx.hash + (v >> 3)) & bucketMask_, checksum);
    f[0] = uint8_t(1 + ((v >> 2) & 1));
    f[f[0]] = uint8_t(1 + ((v >> 1) & 1));
    f[3 + ((v >> 1) & 3)] = uint8_t(1 + (v & 1));
    cx.byteSlot[6] = 0;
}

// At bit 0, once byteSlot is the new byte's slot: pre-fill on the first
// recurrence, then close the run record of the byte just completed and move
// the run record to the new slot.
void ContextHashModel::startByte(ContextSlots& cx, uint16_t checksum) {
    if (cx.byteSlot[3] == 2) prefillNextSlots(cx, checksum);
    const uint8_t c = coding.recentByte[1];
    uint8_t& count = cx.runSlot[0];
    uint8_t& byte = cx.runSlot[1];
    if (count == 0) {
        byte = c;
        count = 2;
    } else if (byte != c) {
        byte = c;
        count = 1;
    } else if (count < 254) {
        count += 2;
    }
    cx.runSlot = cx.byteSlot + 3;
}

// After bits 1 and 4 the next bit needs a new slot in one of two buckets;
// fetch both while the rest of the predictor runs.
void ContextHashModel::prefetchNextBuckets() const {
    const uint32_t next = uint32_t(coding.partialByte) * 2;
    for (int i = 0; i < setCount_; ++i) {
        if (slots_[i].runSlot[0] == 0) continue;  // no lookup for this context
        __builtin_prefetch(&table_.buckets[(slots_[i].hash + next) & bucketMask_]);
        __builtin_prefetch(&table_.buckets[(slots_[i].hash + next + 1) & bucketMask_]);
    }
}

int ContextHashModel::mix(WeightMixer& mixer) {
    const int p = coding.partialByte;
    const int b = coding.bitPosition;
    const int y = coding.lastBit;
    int known = 0;
    for (int i = 0; i < setCount_; ++i) {
        ContextSlots& cx = slots_[i];
        if (cx.bitSlot) *cx.bitSlot = advanceState(*cx.bitSlot, y);

        // Bits 0, 2 and 5 start a slot; the others use the slot's later bytes.
        if (b >= 2 && cx.runSlot[0] == 0) {
            cx.bitSlot = nullptr;  // context never completed: no states kept
        } else if (b == 1 || b == 3 || b == 6) {
            cx.bitSlot = cx.byteSlot + 1 + (p & 1);
        } else if (b == 4 || b == 7) {
            cx.bitSlot = cx.byteSlot + 3 + (p & 3);
        } else {
            const uint16_t checksum = checksumOf(i);
            cx.byteSlot = table_.findSlot((cx.hash + uint32_t(p)) & bucketMask_, checksum);
            cx.bitSlot = cx.byteSlot;
            if (b == 0) startByte(cx, checksum);
        }

        // Run input: the byte that followed last time, while it agrees.
        const int r = cx.runSlot[0];
        const int u = cx.runSlot[1];
        if (((u + 256) >> (8 - b)) == p) {
            const int strength = scaledLog(r + 1) << ((r & 1) ? 2 : 3);
            mixer.add(((u >> (7 - b)) & 1) ? strength : -strength);
        } else {
            mixer.add(0);
        }

        // State inputs: the state's probability, stretched and plain, and
        // the same again when the history holds only one kind of bit.
        const int t = cx.bitSlot ? *cx.bitSlot : 0;
        const int q = maps_[i].predict(t);
        const int s2 = logit(q) >> 2;
        const int h = q >> 4;
        const int z = bitHistoryTable[t].zeroCount == 0;
        const int o = bitHistoryTable[t].oneCount == 0;
        mixer.add(s2);
        mixer.add(2 * h - 255);
        mixer.add((z - o) * s2);
        mixer.add((z ? h : 0) - (o ? 255 - h : 0));
        mixer.add((z ? 255 - h : 0) - (o ? h : 0));
        if (t > 0) ++known;
    }
    if (b == 1 || b == 4) prefetchNextBuckets();
    if (b == 7) setCount_ = 0;
    return known;
}

}  // namespace zerva

// Hashed context storage: a table of 64-byte buckets of seven 7-byte slots
// holding bit-history states and run records, and the ContextHashModel that
// looks up, trains and mixes C contexts per byte (6 mixer inputs each).
#pragma once

#include <cstdint>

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
    // Slot (7 bytes) of checksum k in bucket b, claimed if needed.
    uint8_t* findSlot(uint32_t bucket, uint16_t k);
};

class ContextHashModel {
public:
    // The most contexts one model can have (the largest user has 43).
    static constexpr int maxContexts = 64;

    // memory: table size in bytes (a power of two, >= 16384); contexts: C
    // (1..maxContexts).
    ContextHashModel(uint64_t memory, int contexts);
    ~ContextHashModel();
    ContextHashModel(const ContextHashModel&) = delete;
    ContextHashModel& operator=(const ContextHashModel&) = delete;

    // Context number setCount gets contextHash(x, setCount).
    void set(uint32_t x);
    // Trains, finds the next bit's states, adds 6 inputs per set context;
    // returns how many contexts have a non-zero state for the next bit.
    int mix(WeightMixer& mixer);

    int setCount() const { return setCount_; }
    BucketTable& table() { return table_; }

private:
    // Where each context stands in the bucket table.
    struct ContextSlots {
        uint8_t* bitSlot;   // state byte of the current bit, or nullptr
        uint8_t* byteSlot;  // slot found by the last lookup
        uint8_t* runSlot;   // run count and run byte of the byte's slot
        uint32_t hash;      // context hash of the current byte
    };

    uint16_t checksumOf(int i) const;
    void startByte(ContextSlots& cx, uint16_t checksum);
    void prefillNextSlots(const ContextSlots& cx, uint16_t checksum);
    void prefetchNextBuckets() const;

    BucketTable table_;
    uint32_t bucketMask_;
    int contexts_;
    int setCount_ = 0;
    ContextSlots slots_[maxContexts];
    HistoryMap maps_[maxContexts];
};

}  // namespace zerva

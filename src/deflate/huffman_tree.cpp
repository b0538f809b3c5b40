// Huffman tree building for deflate blocks: the frequency heap with depth
// as the tie-break, the parent links from which lengths follow, the fold of
// lengths past the alphabet's limit, and canonical code assignment.
#include "deflate/huffman_tree.h"

namespace zerva {
namespace {

constexpr unsigned kHeapTop = 1;  // heap[0] is unused

// Node a sorts before node b: less frequent, or as frequent and no deeper.
bool sortsBefore(const HuffmanCode& code, const HuffmanScratch& scratch, unsigned a, unsigned b) {
    return code.frequency[a] < code.frequency[b] ||
           (code.frequency[a] == code.frequency[b] && scratch.depth[a] <= scratch.depth[b]);
}

void siftDown(const HuffmanCode& code, HuffmanScratch& scratch, unsigned position) {
    const uint16_t node = scratch.heap[position];
    unsigned child = position << 1;
    while (child <= scratch.heapLength) {
        if (child < scratch.heapLength && sortsBefore(code, scratch, scratch.heap[child + 1], scratch.heap[child])) {
            ++child;
        }
        if (sortsBefore(code, scratch, node, scratch.heap[child])) break;
        scratch.heap[position] = scratch.heap[child];
        position = child;
        child <<= 1;
    }
    scratch.heap[position] = node;
}

uint16_t takeSmallest(const HuffmanCode& code, HuffmanScratch& scratch) {
    const uint16_t top = scratch.heap[kHeapTop];
    scratch.heap[kHeapTop] = scratch.heap[scratch.heapLength--];
    siftDown(code, scratch, kHeapTop);
    return top;
}

unsigned extraBitsOf(const HuffmanAlphabet& alphabet, unsigned symbol) {
    if (symbol < alphabet.extraBase || symbol - alphabet.extraBase >= alphabet.extraCount) return 0;
    return alphabet.extraBits[symbol - alphabet.extraBase];
}

// Puts every used symbol on the heap, adding two with frequency 1 when
// fewer than two are used (a block's distance code must have two).
void fillHeap(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch, BlockBitCounts& counts) {
    scratch.heapLength = 0;
    scratch.heapMax = kHuffmanNodes;
    code.maxCode = -1;
    for (unsigned symbol = 0; symbol < alphabet.symbols; ++symbol) {
        if (code.frequency[symbol] != 0) {
            scratch.heap[++scratch.heapLength] = static_cast<uint16_t>(symbol);
            code.maxCode = static_cast<int>(symbol);
            scratch.depth[symbol] = 0;
        } else {
            code.length[symbol] = 0;
        }
    }
    while (scratch.heapLength < 2) {
        const unsigned added = code.maxCode < 2 ? static_cast<unsigned>(++code.maxCode) : 0;
        scratch.heap[++scratch.heapLength] = static_cast<uint16_t>(added);
        code.frequency[added] = 1;
        scratch.depth[added] = 0;
        counts.dynamicBits -= 1;
        if (alphabet.fixedLengths != nullptr) counts.fixedBits -= alphabet.fixedLengths[added];
    }
}

// Joins the two least frequent nodes until one is left; the nodes leave the
// heap into heap[heapMax..] from the top down, so that part ends sorted by
// frequency with the root first.
void joinNodes(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch) {
    for (unsigned position = scratch.heapLength / 2; position >= 1; --position) siftDown(code, scratch, position);
    unsigned next = alphabet.symbols;
    do {
        const uint16_t first = takeSmallest(code, scratch);
        const uint16_t second = scratch.heap[kHeapTop];
        scratch.heap[--scratch.heapMax] = first;
        scratch.heap[--scratch.heapMax] = second;
        code.frequency[next] = code.frequency[first] + code.frequency[second];
        const uint16_t deeper =
            scratch.depth[first] >= scratch.depth[second] ? scratch.depth[first] : scratch.depth[second];
        scratch.depth[next] = static_cast<uint16_t>(deeper + 1);
        code.parent[first] = code.parent[second] = static_cast<uint16_t>(next);
        scratch.heap[kHeapTop] = static_cast<uint16_t>(next++);
        siftDown(code, scratch, kHeapTop);
    } while (scratch.heapLength >= 2);
    scratch.heap[--scratch.heapMax] = scratch.heap[kHeapTop];
}

// Lengths after the fold of codes past the limit: bl_count is made valid
// again by moving leaves down, then lengths are handed out anew from the
// least frequent symbol up.
void refoldLengths(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch, unsigned overflow,
                   BlockBitCounts& counts) {
    const unsigned limit = alphabet.maxLength;
    do {
        unsigned bits = limit - 1;
        while (scratch.lengthCount[bits] == 0) --bits;
        scratch.lengthCount[bits]--;
        scratch.lengthCount[bits + 1] = static_cast<uint16_t>(scratch.lengthCount[bits + 1] + 2);
        scratch.lengthCount[limit]--;
        overflow = overflow >= 2 ? overflow - 2 : 0;
    } while (overflow > 0);

    unsigned position = kHuffmanNodes;
    for (unsigned bits = limit; bits != 0; --bits) {
        unsigned remaining = scratch.lengthCount[bits];
        while (remaining != 0) {
            const uint16_t node = scratch.heap[--position];
            if (static_cast<int>(node) > code.maxCode) continue;
            if (code.length[node] != bits) {
                counts.dynamicBits += (static_cast<uint64_t>(bits) - code.length[node]) * code.frequency[node];
                code.length[node] = static_cast<uint8_t>(bits);
            }
            --remaining;
        }
    }
}

// Lengths from the parent links, root first, capped at the alphabet's
// limit; adds each symbol's cost to the counts.
void assignLengths(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch,
                   BlockBitCounts& counts) {
    scratch.lengthCount.fill(0);
    code.length[scratch.heap[scratch.heapMax]] = 0;
    unsigned overflow = 0;
    for (unsigned position = scratch.heapMax + 1; position < kHuffmanNodes; ++position) {
        const uint16_t node = scratch.heap[position];
        unsigned bits = code.length[code.parent[node]] + 1u;
        if (bits > alphabet.maxLength) {
            bits = alphabet.maxLength;
            ++overflow;
        }
        code.length[node] = static_cast<uint8_t>(bits);
        if (static_cast<int>(node) > code.maxCode) continue;
        scratch.lengthCount[bits]++;
        const unsigned extra = extraBitsOf(alphabet, node);
        const uint64_t frequency = code.frequency[node];
        counts.dynamicBits += frequency * (bits + extra);
        if (alphabet.fixedLengths != nullptr) counts.fixedBits += frequency * (alphabet.fixedLengths[node] + extra);
    }
    if (overflow != 0) refoldLengths(code, alphabet, scratch, overflow, counts);
}

}  // namespace

uint16_t reverseBits(uint32_t value, unsigned count) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < count; ++i) {
        reversed = (reversed << 1) | (value & 1);
        value >>= 1;
    }
    return static_cast<uint16_t>(reversed);
}

void assignCanonicalCodes(HuffmanCode& code, int maxCode, const std::array<uint16_t, kMaxCodeBits + 1>& lengthCount) {
    std::array<uint32_t, kMaxCodeBits + 1> nextCode{};
    uint32_t running = 0;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
        running = (running + lengthCount[bits - 1]) << 1;
        nextCode[bits] = running;
    }
    for (int symbol = 0; symbol <= maxCode; ++symbol) {
        const unsigned bits = code.length[static_cast<unsigned>(symbol)];
        if (bits == 0) continue;
        code.code[static_cast<unsigned>(symbol)] = reverseBits(nextCode[bits]++, bits);
    }
}

void buildHuffmanCode(HuffmanCode& code, const HuffmanAlphabet& alphabet, HuffmanScratch& scratch,
                      BlockBitCounts& counts) {
    fillHeap(code, alphabet, scratch, counts);
    joinNodes(code, alphabet, scratch);
    assignLengths(code, alphabet, scratch, counts);
    assignCanonicalCodes(code, code.maxCode, scratch.lengthCount);
}

}  // namespace zerva

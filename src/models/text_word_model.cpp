// Word model: incremental word hashes and byte masks kept at each byte
// start, turned into 43 context values for one hashed context model.  The
// space and letter counters it keeps also steer the model set's selectors.
#include "models/text_word_model.h"

#include "platform/platform.h"
#include "predict/coding_state.h"

namespace zerva {

namespace {

// Once per byte, startByte steps the word state over the byte just completed, files that byte
// under its predecessors, derives the context values and hands them to the hashed model in index
// order; mix then only forwards each bit to that model. The steps depend on their order: the
// contexts read word hashes, masks and successor tables that must already include the new byte.
// Arithmetic is unsigned 32-bit and wraps by design.
uint64_t wordTableBytes(int level) { return uint64_t(4194304) << level; }

// Expects a byte already lowered by advance, so capitals need no test; bytes from 128 up count as
// letters, which keeps UTF-8 words whole.
bool isWordCharacter(uint32_t a) { return (a >= 'a' && a <= 'z') || a >= 128; }

}  // namespace

TextWordModel::TextWordModel(int level, LaggedRandom& random) : model_(wordTableBytes(level), contextCount, random) {
    pairSuccessors_ = static_cast<uint16_t*>(allocateTable(65536 * sizeof(uint16_t)));
}

TextWordModel::~TextWordModel() { freeTable(pairSuccessors_); }

// Steps the masks, counters and word hashes over the byte just completed.
void TextWordModel::WordState::advance(uint32_t c1, int32_t position) {
    const uint32_t a = (c1 >= 'A' && c1 <= 'Z') ? c1 + 32 : c1;
    // Bit 31 is the byte about to leave the 32-byte window, so it must be uncounted before the
    // shift; each counter thus stays equal to the set bits of its mask.
    if (spaceMask >> 31) --spaceCount;
    if (letterMask >> 31) --letterCount;
    letterMask <<= 1;
    spaceMask <<= 1;
    if (isWordCharacter(a)) {
        letterMask += 1;
        ++letterCount;
        // 8416 is a multiple of 32, so a character's share leaves the 32 bits after seven more:
        // the hash covers at most the last seven characters.
        word[0] = word[0] * 8416u + a;
        return;
    }
    if (a == 32 || a == 10) {
        spaceMask += 1;
        ++spaceCount;
        if (a == 10) {
            prevNewline = lastNewline;
            lastNewline = position - 1;
        }
    }
    // Only the first separator after a word shifts the history; in "a, b" the space finds word[0]
    // already zero. Oldest moves first so nothing is overwritten.
    if (word[0] != 0) {
        word[4] = word[3] * 19u;
        word[3] = word[2] * 17u;
        word[2] = word[1] * 13u;
        word[1] = word[0] * 11u;
        word[0] = 0;
    }
}

// Records c1 as the newest successor of the byte and of the pair before it
// (true bytes, not the '.' rule).
void TextWordModel::updateSuccessors(uint32_t c1, uint32_t t) {
    uint32_t& single = byteSuccessors_[(t >> 8) & 255];
    single = single * 256u + c1;
    uint16_t& pair = pairSuccessors_[(t >> 8) & 65535];
    // Keeps two successors, newest low: 0x4142 followed by 0x43 becomes 0x4243.
    pair = uint16_t(((pair & 255u) << 8) + c1);
}

TextWordModel::ByteView TextWordModel::currentView(const CodingState& cs) const {
    const uint8_t* r = cs.recentByte;
    const uint32_t t = cs.lastFourBytes;
    return ByteView{r[1],
                    r[2],
                    r[3],
                    r[4],
                    r[5],
                    r[6],
                    r[8],
                    uint32_t(cs.streamPosition),
                    t,
                    cs.normFourBytes,
                    cs.charClassHistory,
                    byteSuccessors_[r[1]],
                    pairSuccessors_[t & 65535]};
}

void TextWordModel::computeContexts(const WordState& ws, const ByteView& v, const CodingState& cs, uint32_t* k) const {
    const uint32_t c1 = v.c1, c2 = v.c2, c3 = v.c3, c4 = v.c4, c5 = v.c5, c6 = v.c6, c8 = v.c8;
    const uint32_t w0 = ws.word[0], w1 = ws.word[1], w2 = ws.word[2], w3 = ws.word[3], w4 = ws.word[4];
    const uint32_t x = w0 * 271u + c1;
    const uint32_t sinceNewline = v.position - uint32_t(ws.lastNewline);
    const uint32_t col = int32_t(sinceNewline) < 31 ? sinceNewline : 31;
    // The byte above the one about to be coded: with newlines at 40 and 99 and position 105, col
    // is 6 and this reads position 46. Past column 31 it stays at the 31st.
    const uint32_t above = cs.historyByte(uint32_t(ws.prevNewline) + col);
    const uint32_t t = v.lastFour;
    const uint32_t w = v.successorsOfC1 * 256u + c1;
    const uint32_t pairs = uint32_t(v.successorsOfPair) * 65536u + (t & 65535);
    const uint32_t g = v.classes;
    const uint32_t n4 = v.normFour;
    const uint32_t spaces = uint32_t(ws.spaceCount), letters = uint32_t(ws.letterCount);
    const uint32_t spaceMask = ws.spaceMask;

    k[0] = w0;
    k[1] = w1 + x;
    k[2] = w1 * 31u + w0;
    k[3] = w2 * 29u + w1 + x;
    k[4] = w2 + x;
    k[5] = w3 + x;
    k[6] = w4 + x;
    k[7] = w1 + w3 * 13u + x;
    k[8] = w3 * 23u + w2 + x;
    k[9] = c4 * 256u + c3;
    k[10] = c5 * 65536u + c3 * 256u + c1;
    k[11] = c6 * 65536u + c4 * 256u + c2;
    k[12] = col * 65536u + c1 * 256u + above;
    k[13] = col * 256u + c1;
    k[14] = c1 == 32 ? col : 0;
    k[15] = spaceMask & 0x3FFF;
    k[16] = spaceMask & 0xFF;
    // The halved count is at most 16, so it never reaches the bits of c1.
    k[17] = (spaces >> 1) + c1 * 64u;
    k[18] = ws.letterMask & 0x1FFFF;
    k[19] = (letters >> 1) + c1 * 32u;
    k[20] = letters * 64u + spaces + c1 * 8192u;
    k[21] = letters * 64u + spaces;
    // The next three take 24, 16 and 8 bits of the same class history, with the low byte cleared
    // for c1.
    k[22] = ((g << 6) & 0xFFFFFF00u) + c1;
    k[23] = ((g << 6) & 0xFFFF00u) + c1;
    k[24] = ((g << 6) & 0xFF00u) + c1;
    k[25] = ((g << 12) & 0xFFFF0000u) + c2 * 256u + c1;
    k[26] = ((g << 12) & 0xFF0000u) + c2 * 256u + c1;
    k[27] = ((g >> 6) & 255u) * 16777216u + c3 * 65536u + c2 * 256u + c1;
    k[28] = w & 0xFFFF;
    k[29] = w & 0xFFFFFF;
    k[30] = w;
    k[31] = pairs & 0xFFFFFF;
    k[32] = pairs;
    k[33] = n4 & 0xFF00FF;
    k[34] = n4 & 0xFF0000FFu;
    k[35] = n4 & 0xFFFF00;
    k[36] = n4 & 0xFF00FF00u;
    k[37] = c5 * 256u + c1 + 0x20000;
    k[38] = c6 * 256u + c1 + 0x40000;
    k[39] = n4 & 0xFF00FFFFu;
    k[40] = c8 * 256u + c4 + 0x80000;
    k[41] = c1;
    k[42] = t & 0xFFFF;
}

void TextWordModel::startByte(const CodingState& cs) {
    const uint32_t c1 = cs.recentByte[1];
    state_.advance(c1, cs.streamPosition);
    updateSuccessors(c1, cs.lastFourBytes);
    computeContexts(state_, currentView(cs), cs, contexts_);
    for (int i = 0; i < contextCount; ++i) model_.set(contexts_[i]);
}

void TextWordModel::mix(WeightMixer& mixer, const CodingState& cs) { model_.mix(mixer, cs); }

}  // namespace zerva

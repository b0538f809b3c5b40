// The search for the parameters with which the encoder makes a stored raw
// deflate stream again from its inflated bytes: the common sets first (GNU
// gzip's -9 and -6 for a gzip member), then the other levels, windows,
// memory levels, strategies and flavours while the work stays within a
// budget.  The stream's first block rules out memory levels, windows and
// flavours; a candidate stops at its first block that differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "deflate/deflate_encoder.h"
#include "deflate/first_block_shape.h"

namespace zerva {

struct ReproductionLimits {
    // Bytes the candidates may parse in all, as a multiple of the inflated
    // size plus a fixed allowance; the search gives up beyond it.
    uint64_t workPerInflatedByte = 64;
    uint64_t workAllowance = uint64_t{4} << 20;
};

struct ReproductionSearch {
    DeflateEncoder encoder;
    std::vector<uint8_t> scratch;
    std::vector<DeflateParameters> candidates;
    size_t candidatesTried = 0;  // in the last search
    uint64_t workDone = 0;       // bytes parsed in the last search
};

// The parameter sets tried for a stream that inflates to inflatedSize bytes
// and whose first block is `first`, in the order tried: none when no
// parameters end a block where it ends.  Windows that cannot make a
// difference to an input that small are left out (15 stands for them).
// `likely` is the flavour whose common levels go first: Gzip for a gzip
// member, unless its first block is one zlib's memory level 8 could end,
// which both flavours make alike when it is the only block, so that such a
// stream keeps the zlib parameters it is found with.
void listReproductionCandidates(size_t inflatedSize, const FirstBlockShape& first, DeflateFlavour likely,
                                std::vector<DeflateParameters>& out);

// Parameters with which deflating `inflated` gives exactly `stream`, or none.
std::optional<DeflateParameters> findReproducingParameters(ReproductionSearch& search, const uint8_t* inflated,
                                                           size_t inflatedSize, const uint8_t* stream,
                                                           size_t streamSize, const ReproductionLimits& limits,
                                                           DeflateFlavour likely = DeflateFlavour::Zlib);

}  // namespace zerva

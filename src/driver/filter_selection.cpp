// Placeholder: filter selection.
#include "driver/filter_selection.h"

#include "driver/pass_through_filter.h"
#include "driver/run_state.h"

namespace zerva {

bool hasExcludedExtension(const char*) { return false; }

std::unique_ptr<StreamFilter> selectFilter(const char* name, ArithmeticCoder* coder) {
    // Without a name the type already in run.filterType stands, which extraction relies on after
    // decoding it from the body.
    if (name) run.filterType = filterNone;
    if (!coder) return nullptr;
    return std::make_unique<PassThroughFilter>(*coder);
}

}  // namespace zerva

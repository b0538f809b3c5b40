// The directory a run extracts or compares in, given with -C: opened, and
// when it does not exist yet and the run extracts, made (with the
// directories above it that are missing), as unzip -d and 7-Zip's -o do.
#pragma once

#include "platform/failure.h"

namespace zerva {

// The directory opened (O_DIRECTORY); with `makeMissing`, one that does not
// exist is made first, mode 0777 less the umask, and `made` set.  A failure
// names the -C directory: "-C out: Permission denied".
Expected<int> openTargetDirectory(const char* name, bool makeMissing, bool& made);

}  // namespace zerva

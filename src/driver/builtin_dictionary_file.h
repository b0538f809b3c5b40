// The built-in dictionary is written to the current directory at every
// start, for the text transform and for whoever wants to look at it.
#pragma once

namespace zerva {

// Replaces "./temp_VRKT_dict1.dic" with the embedded image: the bytes go to
// a new file beside it, which is then renamed over the old name, so that an
// existing symbolic link is replaced rather than written through.  When the
// file cannot be written the run goes on without a message.
void writeBuiltinDictionaryFile();

}  // namespace zerva

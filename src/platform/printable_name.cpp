// How messages show a name: every byte that could move or hide text on a
// terminal is written as \xHH, so that a stored name from an archive made
// elsewhere, or a listed name from a directory someone else can write to,
// never writes to the terminal.
#include "platform/printable_name.h"

#include <cstdint>

namespace zerva {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (2 to 4 bytes: no
// overlong form, no surrogate, nothing above U+10FFFF), or 0 when none
// starts there.  Sets `codePoint` to the character it encodes.
int utf8SequenceAt(const unsigned char* p, uint32_t& codePoint) {
    const unsigned char lead = p[0];
    int length = 0;
    uint32_t lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        lowest = 0x80;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        lowest = 0x800;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        lowest = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;  // also stops at the terminating NUL
        codePoint = (codePoint << 6) | (p[i] & 0x3fu);
    }
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
    return length;
}

// C0 controls, DEL and the backslash that begins an escape; C1 controls
// (0x80 to 0x9F) are handled where UTF-8 is told apart.
bool isShownAsItIs(unsigned char c) { return c >= 32 && c != 127 && c != '\\' && (c < 0x80 || c > 0x9f); }

void appendEscaped(std::string& shown, unsigned char c) {
    constexpr char hexDigits[] = "0123456789abcdef";
    shown += "\\x";
    shown.push_back(hexDigits[c >> 4]);
    shown.push_back(hexDigits[c & 15]);
}

}  // namespace

std::string printableName(const char* name) {
    std::string shown;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        uint32_t codePoint = 0;
        const int length = *p >= 0x80 ? utf8SequenceAt(p, codePoint) : 0;
        if (length > 0) {
            // A C1 control written in UTF-8 (U+0080 to U+009F) is escaped
            // byte by byte; any other character passes whole.
            const bool control = codePoint <= 0x9f;
            for (int i = 0; i < length; ++i) {
                if (control)
                    appendEscaped(shown, p[i]);
                else
                    shown.push_back(char(p[i]));
            }
            p += length;
            continue;
        }
        // A byte that is not part of a UTF-8 character: 0x80 to 0x9F are
        // the C1 controls of eight-bit terminals.
        if (isShownAsItIs(*p))
            shown.push_back(char(*p));
        else
            appendEscaped(shown, *p);
        ++p;
    }
    return shown;
}

}  // namespace zerva

#include "common/FourCharCode.h"

namespace mnemix {

std::string fourCharCodeString(std::uint32_t value) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((value >> shift) & 0xff);
        if (byte == 0) break;
        if (byte < 0x80)
            text.push_back(static_cast<char>(byte));
        else
            text += "\xEF\xBF\xBD";
    }
    return text;
}

}  // namespace mnemix

// util::parse and util::parse_strict on any bytes: never a crash, and what they take
// is JSON: no raw NUL, the strict reader only ever refuses more (a repeated key), and
// a value written out reads back as the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.h"

using namespace nokrem::util;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lenient = parse(text);
    const auto strict = parse_strict(text);
    if (lenient && text.find('\0') != std::string_view::npos) std::abort();
    if (strict && (!lenient || *strict != *lenient)) std::abort();
    if (lenient && !strict && strict.error().message != "duplicate key") std::abort();
    if (!lenient && !strict && lenient.error().too_deep != strict.error().too_deep) std::abort();
    if (lenient) {
        // Compared as text: a number too large for a double reads as infinity and is
        // written as null, which reads back as null.
        const std::string written = dump(*lenient);
        const auto again = parse(written);
        if (!again || dump(*again) != written) std::abort();
    }
    return 0;
}

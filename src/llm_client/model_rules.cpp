/*
 * Answers questions about a model id by lower-casing it and looking for fixed fragments of names.
 */
#include "llm_client/model_rules.h"

#include <string>

#include "util/text.h"

namespace nokrem::llm_client {

bool uses_max_tokens_field(std::string_view model) {
    const std::string id = util::to_lower_unicode(model);
    if (id.find("gpt-3.5") != std::string::npos) return true;
    // The newer families contain "gpt-4" too and must be excluded: "gpt-4-0613" gives true,
    // "gpt-4o-mini" false.
    if (id.find("gpt-4") != std::string::npos)
        return id.find("gpt-4o") == std::string::npos && id.find("gpt-4-turbo") == std::string::npos;
    return false;
}

bool supports_temperature(std::string_view model) {
    const std::string id = util::to_lower_unicode(model);
    for (std::string_view prefix : {"o1", "o3", "gpt-5"})
        if (id.starts_with(prefix)) return false;
    // Catches a marker behind a vendor prefix, as in "openai/o1-mini", which holds "o1-".
    for (std::string_view piece : {"-o1", "-o3", "o1-", "o3-"})
        if (id.find(piece) != std::string::npos) return false;
    return true;
}

}  // namespace nokrem::llm_client

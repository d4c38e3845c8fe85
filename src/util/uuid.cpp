/*
 * Copies GLib's random UUID into a std::string and frees GLib's buffer.
 */
#include "util/uuid.h"

#include <glib.h>

namespace nokrem::util {

std::string new_uuid_v4() {
    gchar* raw = g_uuid_string_random();
    std::string out(raw);
    g_free(raw);
    return out;
}

}  // namespace nokrem::util

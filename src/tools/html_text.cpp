#include "tools/html_text.h"

#include <glib.h>

#include <array>

#include "util/text.h"

namespace nokrem::tools {
namespace {

using util::ascii_lower;

// Position of `needle` (lower-case ASCII) in `text` from `from`, ignoring ASCII case.
// Byte positions stay those of the unchanged text, whatever else the text holds.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// A tag whose name merely begins with `tag` (navbar for nav) counts as that block:
// the opening pattern deliberately has no closing bracket.
std::string remove_blocks(std::string_view text, std::string_view tag) {
    std::string open = "<";
    open += tag;
    std::string close = "</";
    close += tag;
    close += '>';
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t start = find_ascii_nocase(text, open, pos);
        if (start == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, start - pos));
        std::size_t end = find_ascii_nocase(text, close, start);
        if (end == std::string_view::npos) return out;  // an unclosed block swallows the rest
        pos = end + close.size();
    }
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_tag = false;
    for (char c : text) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            out.push_back(c);
        }
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

// Applied one after the other, so "&amp;lt;" ends as "<".
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> ENTITIES{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&apos;", "'"},
    {"&nbsp;", " "},
    {"&#160;", " "},
}};

std::string rebuild_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool last_blank = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        line = util::trim(line);  // also drops the carriage return of a CRLF break
        if (!line.empty()) {
            out.append(line);
            out.push_back('\n');
            last_blank = false;
        } else if (!last_blank) {
            out.push_back('\n');
            last_blank = true;
        }
    }
    return out;
}

// The charset parameter of a Content-Type value, lower-cased and unquoted.
std::string declared_charset(std::string_view content_type) {
    std::string lower = util::to_lower_ascii(content_type);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = lower.substr(at + 8);
    std::size_t end = value.find_first_of(";, \t");
    if (end != std::string::npos) value.resize(end);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string html_to_text(std::string_view html) {
    std::string text(html);
    for (std::string_view tag : {"script", "style", "nav"}) text = remove_blocks(text, tag);
    text = strip_tags(text);
    for (auto [from, to] : ENTITIES) text = replace_all(std::move(text), from, to);
    return rebuild_lines(text);
}

std::string response_text(const net::Response& response) {
    std::string charset = declared_charset(response.header("Content-Type").value_or(""));
    if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        GError* error = nullptr;
        gsize written = 0;
        gchar* converted = g_convert(response.body.data(), static_cast<gssize>(response.body.size()), "UTF-8",
                                     charset.c_str(), nullptr, &written, &error);
        if (converted) {
            std::string out(converted, written);
            g_free(converted);
            return util::to_valid_utf8_lossy(out);
        }
        g_clear_error(&error);  // unknown charset or bytes it cannot hold: read as UTF-8
    }
    return util::to_valid_utf8_lossy(response.body);
}

}  // namespace nokrem::tools

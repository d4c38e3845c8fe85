#include "net/stream_reader.h"

#include <cstdint>
#include <cstring>

#include "util/text.h"

namespace nokrem::net {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    int length;  // bytes of the whole character; 0 for a byte that cannot start one
    unsigned char low;  // allowed range of the second byte
    unsigned char high;
};

// Well-formed UTF-8 lead bytes and their second-byte ranges (no overlongs, no
// surrogates, nothing above U+10FFFF).
Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes `data` into `out`. Returns the index where an unfinished character starts
// (to be held back), or data.size() when everything was consumed.
std::size_t decode_into(std::string_view data, std::string& out, bool at_end) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    std::size_t run = 0;  // start of the valid bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
        // Model output is mostly ASCII: skip eight such bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        Lead lead = lead_of(bytes[i]);
        if (lead.length == 0) {
            out.append(data.substr(run, i - run));
            out += REPLACEMENT;
            run = ++i;
            continue;
        }
        std::size_t k = 1;
        bool broken = false;
        for (; k < static_cast<std::size_t>(lead.length); ++k) {
            if (i + k >= n) break;
            unsigned char c = bytes[i + k];
            bool ok = k == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) {
                broken = true;
                break;
            }
        }
        if (!broken && k == static_cast<std::size_t>(lead.length)) {
            i += k;
            continue;
        }
        if (!broken && i + k >= n && !at_end) {
            out.append(data.substr(run, i - run));
            return i;
        }
        // A maximal invalid subpart: the lead and the continuation bytes that fit.
        out.append(data.substr(run, i - run));
        out += REPLACEMENT;
        i += k;
        run = i;
    }
    out.append(data.substr(run, n - run));
    return n;
}

std::string_view trim_line(std::string_view line, LineTrim trim) {
    switch (trim) {
        case LineTrim::None: return line;
        case LineTrim::TrailingCarriageReturns:
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return line;
        case LineTrim::WhiteSpace: return util::trim(line);
    }
    return line;
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
    if (!pending_.empty()) {
        // Rare: a character was split between pieces; complete it byte by byte.
        const Lead lead = lead_of(static_cast<unsigned char>(pending_.front()));
        while (!bytes.empty() && pending_.size() < static_cast<std::size_t>(lead.length)) {
            auto c = static_cast<unsigned char>(bytes.front());
            bool ok = pending_.size() == 1 ? (c >= lead.low && c <= lead.high) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            pending_.push_back(static_cast<char>(c));
            bytes.remove_prefix(1);
        }
        if (pending_.size() == static_cast<std::size_t>(lead.length)) {
            out += pending_;
            pending_.clear();
        } else if (bytes.empty()) {
            return;  // still unfinished: wait for the next piece
        } else {
            decode_into(pending_, out, true);  // broken off by a byte that cannot continue it
            pending_.clear();
        }
    }
    std::size_t held = decode_into(bytes, out, false);
    pending_.assign(bytes.substr(held));
}

void Utf8StreamDecoder::finish(std::string& out) {
    if (pending_.empty()) return;
    decode_into(pending_, out, true);
    pending_.clear();
}

bool LineReader::feed(std::string_view chunk, const LineHandler& on_line) {
    if (stopped_) return false;
    std::size_t scan_from = buffer_.size();
    decoder_.decode(chunk, buffer_);
    while (true) {
        const char* found = static_cast<const char*>(std::memchr(buffer_.data() + scan_from, '\n', buffer_.size() - scan_from));
        if (!found) break;
        std::size_t end = static_cast<std::size_t>(found - buffer_.data());
        const bool go_on = on_line(trim_line(std::string_view(buffer_).substr(start_, end - start_), options_.trim));
        start_ = end + 1;
        scan_from = start_;
        if (!go_on) {
            stopped_ = true;
            break;
        }
    }
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return !stopped_;
}

std::optional<std::string_view> sse_data(std::string_view line) {
    if (!line.starts_with("data: ")) return std::nullopt;
    return line.substr(6);
}

std::expected<Response, HttpError> stream_lines(const Request& request, StreamReaderOptions options, const LineHandler& on_line) {
    LineReader reader(options);
    std::optional<Response> head;
    std::string error_body;
    auto success = [&] { return head && head->status >= 200 && head->status <= 299; };
    auto on_head = [&](const Response& reply_head) { head = reply_head; };
    auto on_chunk = [&](std::string_view chunk) {
        if (success()) return reader.feed(chunk, on_line);
        error_body.append(chunk);
        return true;
    };
    auto response = send_streaming(request, on_chunk, on_head);
    if (!response) {
        // A refused request whose body broke off is still a refusal, with an empty body.
        if (response.error().kind == HttpErrorKind::Body && head && !success()) {
            head->body.clear();
            return *head;
        }
        return std::unexpected(response.error());
    }
    if (!(response->status >= 200 && response->status <= 299)) response->body = util::to_valid_utf8_lossy(error_body);
    return response;
}

}  // namespace nokrem::net

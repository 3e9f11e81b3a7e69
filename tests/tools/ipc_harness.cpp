// lumadoc-ipc-harness: the real dispatcher and AppState behind a line protocol, for tests.
//   in:  {"id": X, "cmd": NAME, "args": OBJECT}  or  {"id": X, "cmd": NAME, "rawBody": BASE64}
//   out: {"id": X, "kind": "json"|"raw"|"reject", "value": V | "base64": B}, in completion order.
// Options: --data-dir DIR (settings folder; none when absent), --launch-args JSON (argument array
// after the program name), --read-limit BYTES (in place of the machine's limit on whole-file
// reads), --fifo-after-check PATH (repeatable: once PATH passes an input check it is replaced by
// a FIFO, as another program renaming files might do). Exits 0 once standard input has ended and every reply is written.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "commands/executor.hpp"
#include "file_io.hpp"
#include "security/path_guard.hpp"
#include "state.hpp"

using namespace lumadoc;
using nlohmann::ordered_json;

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 characters; a 1 or 2 byte tail is zero-filled and padded with '='. "M"
// (0x4D) gives n = 0x4D0000, whose top sextets are 19 and 16, so the result is "TQ==".
std::string base64_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The uint8_t casts matter where char is signed: a byte such as 0xFF would otherwise
        // sign-extend and overwrite its neighbours' bits.
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. Padding and line breaks are
// skipped wherever they stand, so "TQ" and "TQ==" both give "M": 12 bits arrive, 8 go out, and the
// 4 left over are dropped. Any other character fails the whole text; empty input gives an empty
// string, not nullopt.
std::optional<std::string> base64_decode(std::string_view in) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
        // The length 64 keeps the array's terminating NUL out of the search, so a NUL byte in the
        // input is refused.
        const char* p = std::char_traits<char>::find(kB64, 64, c);
        if (!p) return std::nullopt;
        // Old bits shift out of the top of the unsigned accumulator; at most 12 of its low bits
        // are still needed here.
        acc = (acc << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// End of the JSON value starting at pos (the line is known to be valid JSON).
size_t skip_value(std::string_view s, size_t pos) {
    // Takes the index of an opening quote and returns the one after the closing quote. A backslash
    // skips the character after it, so \" does not end the string.
    auto skip_string = [&](size_t p) {
        for (++p; p < s.size(); ++p) {
            if (s[p] == '\\') ++p;
            else if (s[p] == '"') return p + 1;
        }
        return p;
    };
    if (s[pos] == '"') return skip_string(pos);
    if (s[pos] == '{' || s[pos] == '[') {
        // One counter serves both bracket kinds, since valid JSON nests them properly: {"a":[1]}
        // runs 1, 2, 1, 0 and ends at the last brace.
        int depth = 0;
        for (size_t p = pos; p < s.size();) {
            char c = s[p];
            // Strings are jumped over whole, so brackets inside them do not change the depth.
            if (c == '"') { p = skip_string(p); continue; }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return p + 1;
            }
            ++p;
        }
        return s.size();
    }
    // Numbers, true, false and null have no closing mark, so they run up to the next delimiter or
    // the end of the text.
    size_t p = pos;
    while (p < s.size() && s[p] != ',' && s[p] != '}' && s[p] != ']' && s[p] != ' ' && s[p] != '\t' && s[p] != '\r' &&
           s[p] != '\n')
        ++p;
    return p;
}

// The exact texts of the top-level values of a request line (the last one of a repeated key),
// so the dispatcher sees the body as sent, repeated keys and number spellings intact, and a
// large body is never built into a DOM here.
std::map<std::string, std::string> top_level_texts(std::string_view line) {
    auto ws = [&](size_t& p) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r' || line[p] == '\n')) ++p;
    };
    size_t p = 0;
    ws(p);
    std::map<std::string, std::string> found;
    // Valid JSON that is not an object gives an empty map, which main then answers as a request
    // without "cmd".
    if (p >= line.size() || line[p] != '{') return found;
    ++p;
    for (;;) {
        ws(p);
        if (p >= line.size() || line[p] == '}') break;
        size_t key_end = skip_value(line, p);
        std::string key = nlohmann::json::parse(line.substr(p, key_end - p)).get<std::string>();
        p = key_end;
        ws(p);
        ++p;  // ':'
        ws(p);
        size_t value_end = skip_value(line, p);
        // Assignment overwrites, so {"id":1,"id":2} leaves "2"; insert or emplace would keep the
        // first.
        found[key] = std::string(line.substr(p, value_end - p));
        p = value_end;
        ws(p);
        if (p < line.size() && line[p] == ',') ++p;
    }
    return found;
}

// Shared by main and the reply sinks. The mutex guards both standard output and the count of
// unanswered requests.
struct Output {
    std::mutex m;
    std::condition_variable cv;
    size_t pending = 0;

    void write(const ordered_json& line) {
        // Serialised before locking, so anything that throws here does so before a byte is
        // written. Invalid UTF-8 is replaced instead of throwing, and indent -1 keeps the reply on
        // one line.
        std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        std::lock_guard lock(m);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        // Without the flush a client reading through a pipe could wait for a reply still sitting
        // in the buffer.
        std::fflush(stdout);
    }
};

// Answers one request: it carries the request's id and a share of the output. send must run
// exactly once per sink, since each call lowers the pending count by one.
class LineSink : public commands::ReplySink {
public:
    LineSink(std::shared_ptr<Output> out, ordered_json id) : out_(std::move(out)), id_(std::move(id)) {}
    // Every request is answered: when its reply cannot be written (no memory to encode it, say),
    // by an error line instead, and the count of replies still owed goes down either way.
    void send(commands::Reply reply) override {
        try {
            out_->write(reply_line(reply));
        } catch (const std::exception& e) {
            write_failure(e.what());
        } catch (...) {
            write_failure("an unknown failure");
        }
        // Locked only now because write takes the same non-recursive mutex. Lowering the count
        // after the write means that zero implies all replies have been flushed.
        std::lock_guard lock(out_->m);
        --out_->pending;
        out_->cv.notify_all();
    }

private:
    ordered_json reply_line(const commands::Reply& reply) const {
        ordered_json line;
        line["id"] = id_;
        switch (reply.kind) {
            case commands::Reply::Kind::Json:
                line["kind"] = "json";
                // A body that is not valid JSON throws here, and send turns that into a reject
                // line with the same id.
                line["value"] = ordered_json::parse(reply.body);
                break;
            case commands::Reply::Kind::Raw:
                line["kind"] = "raw";
                line["base64"] = base64_encode(reply.body);
                break;
            case commands::Reply::Kind::Reject:
                line["kind"] = "reject";
                line["value"] = ordered_json::parse(reply.body);
                break;
        }
        return line;
    }
    // Must not throw, or send would skip lowering the count and main would wait forever. If even
    // the short error line fails, a fixed message goes to standard error.
    void write_failure(std::string_view why) noexcept {
        try {
            ordered_json line;
            line["id"] = id_;
            line["kind"] = "reject";
            line["value"] = "harness: the reply could not be delivered: " + std::string(why);
            out_->write(line);
        } catch (...) {
            std::fputs("harness: a reply could not be delivered\n", stderr);
        }
    }

    std::shared_ptr<Output> out_;
    ordered_json id_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> data_dir;
    std::vector<std::string> launch_args = {"lumadoc"};
    std::set<std::string> fifo_paths;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--data-dir" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (a == "--launch-args" && i + 1 < argc) {
            try {
                for (const auto& e : nlohmann::json::parse(argv[++i])) launch_args.push_back(e.get<std::string>());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "--launch-args must be a JSON array of strings: %s\n", e.what());
                return 2;
            }
        } else if (a == "--read-limit" && i + 1 < argc) {
            set_whole_read_limit(std::stoull(argv[++i]));
        } else if (a == "--fifo-after-check" && i + 1 < argc) {
            fifo_paths.insert(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--data-dir DIR] [--launch-args JSON] [--read-limit BYTES] "
                                 "[--fifo-after-check PATH]...\n", argv[0]);
            return 2;
        }
    }

    if (!fifo_paths.empty())
        security::set_input_checked_hook([fifo_paths](const std::string& path) {
            if (!fifo_paths.count(path)) return;
            ::unlink(path.c_str());
            if (::mkfifo(path.c_str(), 0600) != 0) std::perror("mkfifo");
        });

    auto out = std::make_shared<Output>();
    {
        commands::DispatchContext ctx;
        ctx.state = std::make_shared<AppState>(data_dir, parse_cli_pdf_paths(launch_args));
        auto executor = std::make_shared<commands::ThreadPoolExecutor>();
        if (Status started = executor->started(); !started) {
            std::fprintf(stderr, "harness: %s\n", started.error().display().c_str());
            return 1;
        }
        ctx.executor = std::move(executor);

        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto reject_line = [&](const ordered_json& id, const std::string& why) {
                ordered_json bad;
                bad["id"] = id;
                bad["kind"] = "reject";
                bad["value"] = "harness: " + why;
                out->write(bad);
            };
            if (!nlohmann::json::accept(line)) {
                reject_line(nullptr, "a request line must be one JSON object");
                continue;
            }
            auto fields = top_level_texts(line);
            ordered_json id = fields.count("id") ? ordered_json::parse(fields["id"]) : ordered_json();
            ordered_json cmd = fields.count("cmd") ? ordered_json::parse(fields["cmd"]) : ordered_json();
            if (!cmd.is_string()) {
                reject_line(id, "a request needs a string \"cmd\"");
                continue;
            }
            commands::Request r;
            r.command = cmd.get<std::string>();
            if (fields.count("rawBody")) {
                ordered_json b64 = ordered_json::parse(fields["rawBody"]);
                auto bytes = b64.is_string() ? base64_decode(b64.get<std::string>()) : std::nullopt;
                if (!bytes) {
                    reject_line(id, "rawBody must be base64 text");
                    continue;
                }
                r.body = commands::Body::raw(std::move(*bytes));
            } else {
                r.body = commands::Body::json(fields.count("args") ? fields["args"] : "{}");
            }
            r.reply = std::make_shared<LineSink>(out, id);
            {
                std::lock_guard lock(out->m);
                ++out->pending;
            }
            commands::invoke_handler(ctx, std::move(r));
        }
        std::unique_lock lock(out->m);
        out->cv.wait(lock, [&] { return out->pending == 0; });
    }
    return 0;
}

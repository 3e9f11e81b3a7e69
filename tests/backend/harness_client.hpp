// Drives lumadoc-ipc-harness as a child process: one JSON request line in, one reply line out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadoc::testkit {

using nlohmann::ordered_json;

// Owns the child process and the parent's ends of its two pipes. Use call() for one request at a
// time, or send() several and collect them with await() or next(). A reply that await() has set
// aside is no longer seen by next(). After finish() nothing more can be sent.
class Harness {
public:
    // address_space: a limit on the harness's virtual memory in bytes (0: none).
    explicit Harness(std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {},
                     uint64_t address_space = 0) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the new program. Otherwise the child
        // would hold a write end of its own input and never see it end.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // With the signal ignored, writing to a dead child fails with an error that send_line()
        // can throw, instead of killing the test process.
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // The descriptors made by dup2 do not carry the close-on-exec flag, so 0 and 1 survive
            // execv.
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            // Set in the child, so the limit binds the harness and not the tests; it stays in
            // force across execv.
            if (address_space) {
                rlimit lim{address_space, address_space};
                if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
            }
            std::vector<char*> argv;
            std::string exe = LUMADOC_IPC_HARNESS;
            argv.push_back(exe.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stdio buffers that
            // fork copied from the test process.
            _exit(127);
        }
        // The parent must drop the child's ends: while it held out[1] open, reading from_ would
        // never report the end of output.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Harness() {
        if (to_ >= 0) close(to_);
        // After finish() pid_ is -1, so a process that was already reaped is not signalled.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) close(from_);
    }

    void send(const ordered_json& request) { send_line(request.dump()); }
    void send_line(std::string line) {
        line += '\n';
        size_t done = 0;
        // A pipe may accept only part of a long line, so the rest is sent from where the last
        // write stopped.
        while (done < line.size()) {
            ssize_t n = write(to_, line.data() + done, line.size() - done);
            if (n <= 0) throw std::runtime_error("harness closed its input");
            done += size_t(n);
        }
    }

    // The next reply line, in completion order.
    ordered_json next(int timeout_ms = 30000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // The buffer is searched before polling because one read can bring several replies;
            // bytes after the newline stay for the next call.
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return ordered_json::parse(line);
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0) throw std::runtime_error("no reply from the harness in time");
            pollfd p{from_, POLLIN, 0};
            // A timeout and an interrupted poll both come back here, and the remaining time is
            // worked out again from the fixed deadline.
            if (poll(&p, 1, left) <= 0) continue;
            char chunk[65536];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("harness output ended");
            buffer_.append(chunk, size_t(n));
        }
    }

    // Sends one request and waits for its own reply (others that arrive first are kept).
    ordered_json call(const std::string& cmd, const ordered_json& args) {
        ordered_json req = {{"id", next_id_++}, {"cmd", cmd}, {"args", args}};
        send(req);
        return await(req["id"]);
    }
    // Replies are filed under the JSON text of their id, so the number 1 and the string "1"
    // differ. If ids 1 and 2 are sent and 2 answers first, await(1) stores 2 and reads on. The
    // timeout applies to each reply read, not to the whole wait.
    ordered_json await(const ordered_json& id) {
        std::string key = id.dump();
        for (;;) {
            auto it = early_.find(key);
            if (it != early_.end()) {
                auto r = it->second;
                early_.erase(it);
                return r;
            }
            auto r = next();
            early_[r["id"].dump()] = r;
        }
    }

    // Ends input; answers every reply not yet read and the exit status.
    std::pair<std::vector<ordered_json>, int> finish() {
        // Closing the pipe is what tells the child that no more requests will come.
        close(to_);
        to_ = -1;
        std::vector<ordered_json> rest;
        // Replies set aside come first, in the order of their id text, so 10 precedes 2; unread
        // ones follow in order of arrival.
        for (auto& [k, v] : early_) rest.push_back(v);
        early_.clear();
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                rest.push_back(ordered_json::parse(buffer_.substr(0, nl)));
                buffer_.erase(0, nl + 1);
                continue;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) throw std::runtime_error("harness did not finish in time");
            char chunk[65536];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer_.append(chunk, size_t(n));
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit status and is reported as -1.
        return {rest, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
    std::map<std::string, ordered_json> early_;
    int next_id_ = 1;
};

// A reply's shape, for comparisons in tables.
inline ordered_json rejection(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

}  // namespace lumadoc::testkit

namespace lumadoc::testkit {

// Each character adds 6 bits and a byte is taken once 8 are waiting. For "QQ==", 16 and 16 make
// 1040 with 12 bits; shifting right by 4 gives 65, "A", and the first "=" stops the loop.
// Characters outside the alphabet count as 0, so the input must hold no line breaks.
inline std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (size_t i = 0; i < chars.size(); ++i) t[uint8_t(chars[i])] = uint8_t(i);
        return t;
    }();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        // Old bits may run off the top of acc without harm, since at most 12 bits are ever
        // waiting.
        acc = (acc << 6) | table[uint8_t(c)];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// A 1x1 PNG image file.
inline std::string tiny_png() {
    return base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
}

}  // namespace lumadoc::testkit

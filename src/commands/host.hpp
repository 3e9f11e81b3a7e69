// What the command layer needs from the program's host (the GTK shell, or the test harness).
// Nothing here knows about GTK: the shell implements these over its own event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"

namespace lumadoc::commands {

// One answer to one request.
struct Reply {
    enum class Kind {
        Json,    // body: compact JSON text of the value
        Raw,     // body: the bytes themselves
        Reject,  // body: JSON text of the rejection value (a SerializedError object or a string)
    };
    Kind kind = Kind::Json;
    std::string body;

    static Reply json(std::string text) { return {Kind::Json, std::move(text)}; }
    static Reply raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
    static Reply reject(std::string json_text) { return {Kind::Reject, std::move(json_text)}; }
};

// Receives exactly one reply per request. With a MainThreadPoster in the dispatch context,
// send() is always called on the main thread; without one it may be called on any thread.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void send(Reply reply) = 0;
};

// Pushes an event to the page; the payload is JSON text.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// The main window's controls; each call's failure is the implementation's to ignore.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
};

// Where command work runs. spawn: a runtime worker (decoding, path checks, after-steps, reply).
// spawn_blocking: the blocking pool, one thread per running job, created on demand.
// Either may drop a function it cannot run (at shutdown); the command layer still answers then.
// A function that no thread will run because the system refused to start one is refused: the
// error says why, the function is dropped, and the caller answers for it.
class Executor {
public:
    virtual ~Executor() = default;
    virtual Status spawn(std::function<void()> task) = 0;
    virtual Status spawn_blocking(std::function<void()> job) = 0;
};

// Runs a function on the main thread, later (g_main_context_invoke in the shell).
class MainThreadPoster {
public:
    virtual ~MainThreadPoster() = default;
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace lumadoc::commands

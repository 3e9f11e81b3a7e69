/*
 * Decodes a request body in one pass of SAX events. Ordinary values are built into a JSON tree
 * through a stack of open containers, while the array under one chosen top-level key is diverted
 * into a byte vector or an error message. Two members steer this: a flag that says the next value
 * belongs to the streamed key, and a depth counter that is above zero inside its array. A failed
 * parse discards both results and leaves only the error text.
 */
#include "commands/body.hpp"

#include "pdf/json_read.hpp"

namespace lumadoc::commands {

using nlohmann::json;

namespace {

// Builds the DOM like the library's own parser (a repeated key keeps its last value), except for
// the streamed key's array, whose elements go straight into a byte vector: a DOM of 64 MiB of
// numbers would take over a gigabyte.
class BodyBuilder : public nlohmann::json_sax<json> {
public:
    BodyBuilder(ParsedBody& out, std::string_view key, uint64_t limit) : out_(out), key_(key), limit_(limit) {}

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override {
        // Goes on as unsigned so that zero counts as a valid byte instead of being refused as
        // negative.
        if (v == 0) return number_unsigned(0);  // "-0" is 0 written with a sign
        if (byte_depth_ == 1 && !byte_error_) {
            byte_error_ = json_read::invalid_value(json(v), "u8");  // negative
            return true;
        }
        return scalar(json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        // Once an error is recorded, later elements fall through to scalar(), which ignores them.
        // The message is therefore that of the first bad element.
        if (byte_depth_ == 1 && !byte_error_) {
            if (v > 255) {
                byte_error_ = json_read::invalid_value(json(v), "u8");
                return true;
            }
            // Counted even when not stored. With a limit of 4, [1,2,3,4,5] gives count 5 and four
            // stored bytes, which over_limit() reports.
            ++bytes_.count;
            if (bytes_.data.size() < limit_) bytes_.data.push_back(static_cast<uint8_t>(v));
            return true;
        }
        return scalar(json(v));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        return scalar(json_read::number_token(v, text));
    }
    bool string(string_t& v) override { return scalar(json(std::move(v))); }
    bool binary(binary_t& v) override { return scalar(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // Only an array directly after the streamed key is diverted. It is never pushed on stack_,
        // so close() must not pop for it.
        if (pending_stream_ && byte_depth_ == 0) {
            pending_stream_ = false;
            byte_depth_ = 1;
            bytes_ = ByteList{};
            byte_error_.reset();
            return true;
        }
        return open(json::array());
    }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (byte_depth_ > 0) return true;
        // A stack of one means the key belongs to the outermost object; the same name deeper down
        // is built as usual.
        if (stack_.size() == 1 && !key_.empty() && k == key_) {
            // A later occurrence replaces an earlier one, whatever either held.
            stack_.back()->erase(k);
            out_.streamed.reset();
            pending_stream_ = true;
        }
        last_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        out_.parse_error = ex.what();
        return false;
    }

private:
    bool scalar(json v) {
        if (byte_depth_ > 0) {
            // Bytes never get here: whatever does is refused with the reader's message.
            if (byte_depth_ == 1 && !byte_error_) {
                auto byte = json_read::read_u8(v);
                if (!byte) byte_error_ = std::move(byte).error();
            }
            return true;
        }
        // The streamed key held a plain value, so it goes into the tree. Leaving the flag set
        // would divert a later, unrelated array.
        pending_stream_ = false;
        add(std::move(v));
        return true;
    }

    bool open(json container) {
        if (byte_depth_ > 0) {
            if (byte_depth_ == 1 && !byte_error_) byte_error_ = json_read::invalid_type(container, "u8");
            // Nested containers are only counted, so that their ends can be matched. For [1,[2],3]
            // the depth goes 1, 2, 1, 0, and the error recorded at the inner array becomes the
            // result.
            ++byte_depth_;
            return true;
        }
        pending_stream_ = false;
        // The pointer stays valid while the container is open: new values go only into the top of
        // the stack, so its parent's storage does not move until it is closed.
        stack_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        if (byte_depth_ > 0) {
            if (--byte_depth_ == 0) {
                if (byte_error_)
                    out_.streamed = Expected<ByteList, std::string>(unexpected(std::move(*byte_error_)));
                else
                    out_.streamed = Expected<ByteList, std::string>(std::move(bytes_));
                bytes_ = ByteList{};
                byte_error_.reset();
            }
            return true;
        }
        stack_.pop_back();
        return true;
    }

    json* add(json v) {
        if (stack_.empty()) {
            out_.value = std::move(v);
            return &out_.value;
        }
        json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        // An existing key yields its old slot, which is overwritten, so the last occurrence wins.
        json& slot = (*top)[last_key_];
        slot = std::move(v);
        return &slot;
    }

    ParsedBody& out_;
    std::string key_;
    uint64_t limit_;
    std::vector<json*> stack_;
    std::string last_key_;
    bool pending_stream_ = false;
    int byte_depth_ = 0;
    ByteList bytes_;
    std::optional<std::string> byte_error_;
};

}  // namespace

// A raw body leaves value null and only sets the flag. Otherwise either parse_error is set, or
// value holds the tree, with streamed beside it when the chosen key held an array.
ParsedBody parse_body(const Body& body, std::string_view stream_key, uint64_t stream_limit) {
    ParsedBody out;
    if (body.kind == Body::Kind::Raw) {
        out.raw = true;
        return out;
    }
    // A call without arguments may arrive with no body at all: that is an empty argument object.
    if (body.data.find_first_not_of(" \t\r\n") == std::string::npos) {
        out.value = json::object();
        return out;
    }
    BodyBuilder builder(out, stream_key, stream_limit);
    try {
        json::sax_parse(body.data.begin(), body.data.end(), &builder);
    } catch (const std::exception& e) {
        out.parse_error = e.what();
    }
    if (out.parse_error) {
        // The builder writes straight into out, so an error late in the text leaves a half-built
        // tree that must not reach the argument readers.
        out.value = json();
        out.streamed.reset();
    }
    return out;
}

}  // namespace lumadoc::commands

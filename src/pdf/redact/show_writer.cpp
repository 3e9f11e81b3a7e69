#include "pdf/redact/show_writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace lumadoc::pdf {

namespace {

// Below this a move or a width difference is no move: a thousandth of a point at size 1.
constexpr double kNegligible = 1e-4;
constexpr double kMinScale = 0.01;

}  // namespace

std::string content_number(double v) {
    std::string s = fmt::format("{:.3f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" || s.empty() ? "0" : s;
}

void ShowWriter::open() {
    if (in_array_) return;
    if (!out_.empty()) out_.push_back(' ');
    out_.push_back('[');
    in_array_ = true;
}

void ShowWriter::close() {
    if (!in_array_) return;
    out_ += "] TJ";
    in_array_ = false;
}

void ShowWriter::flush_move() {
    if (std::abs(pending_) <= kNegligible) {
        pending_ = 0;
        return;
    }
    const std::optional<double> n = tj_number_for(pending_, spacing_);
    pending_ = 0;
    if (!n || !std::isfinite(*n)) {
        failed_ = true;
        return;
    }
    open();
    ++elements_;
    if (out_.back() != '[') out_.push_back(' ');
    out_ += content_number(*n);
}

void ShowWriter::glyphs(const std::string& operand) {
    flush_move();
    lone_ = elements_++ == 0 && !split_ ? operand : "";
    open();
    if (out_.back() != '[') out_.push_back(' ');
    out_ += operand;
}

void ShowWriter::number(const std::string& raw) {
    flush_move();
    ++elements_;
    open();
    if (out_.back() != '[') out_.push_back(' ');
    out_ += raw;
}

void ShowWriter::between(const std::string& ops) {
    flush_move();
    split_ = true;
    close();
    out_ += '\n';
    out_ += ops;
}

std::optional<std::string> ShowWriter::finish() {
    flush_move();
    if (!in_array_ && out_.empty()) open();  // an operation that shows nothing still shows an empty array
    close();
    if (failed_) return std::nullopt;
    if (elements_ == 1 && !split_ && !lone_.empty()) return prefix_ + (prefix_.empty() ? "" : " ") + lone_ + " Tj";
    return out_;
}

// A negative font size mirrors the text and makes widths negative: only their sizes are compared.
ReplacementFit fit_replacement(double natural, double room) {
    if (std::abs(natural) <= std::abs(room) + kNegligible) return {1, natural};
    const double scale = std::max(std::abs(room) / std::abs(natural), kMinScale);
    return {scale, natural * scale};
}

}  // namespace lumadoc::pdf

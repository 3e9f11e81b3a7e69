// Generated one-page documents and the word boxes pdftotext reads from them, for the tests of
// where redaction draws text.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testkit.hpp"

namespace lumadoc::layout_kit {

// A page showing `content`, its fonts given as (resource name, dictionary) with further objects
// after them; object numbers count from 4 in the order given, the content stream is object 3.
struct PageObject {
    std::string font_name;  // empty: an object the fonts refer to
    std::string body;
};

inline std::string one_page(const std::string& content, const std::vector<PageObject>& objects) {
    std::string fonts;
    for (size_t i = 0; i < objects.size(); ++i)
        if (!objects[i].font_name.empty()) fonts += fmt::format("/{} {} 0 R ", objects[i].font_name, 4 + i);
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 1 /Kids [5 0 R] >>",  // placeholder, fixed below
        testkit::stream_object(content)};
    for (const auto& o : objects) bodies.push_back(o.body);
    const size_t page = bodies.size() + 1;
    bodies[1] = fmt::format("<< /Type /Pages /Count 1 /Kids [{} 0 R] >>", page);
    bodies.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << {}>> >> "
                                 "/Contents 3 0 R >>",
                                 fonts));
    return testkit::build_pdf(bodies);
}

struct WordBox {
    std::string text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// The words of page 1 as `pdftotext -bbox` places them.
inline std::vector<WordBox> words_of(const std::string& path) {
    auto r = testkit::run_command("pdftotext -f 1 -l 1 -bbox -enc UTF-8 " + testkit::shell_quote(path) + " - 2>/dev/null");
    std::vector<WordBox> out;
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), word), end; it != end; ++it)
        out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return out;
}

}  // namespace lumadoc::layout_kit

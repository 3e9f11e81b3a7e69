/*
 * Answers the page's small requests at once, with no job: settings and launch paths come from the
 * shared application state, the channel from a free function.
 */
#include "commands/app.hpp"

#include "state.hpp"

namespace lumadoc::commands {

Reply get_settings(const Call& call) { return json_reply(to_json(call.state.settings().get())); }

Reply save_settings(const Call& call) {
    auto settings = arg(call, "settings", read_app_settings);
    if (!settings) return std::move(settings).error();
    auto saved = call.state.settings().save(std::move(settings).value());
    if (!saved) return error_reject(saved.error());
    // Replies with the record that save() returned rather than the one the page sent.
    return json_reply(to_json(*saved));
}

Reply take_launch_paths(const Call& call) {
    pdf::OJson list = pdf::OJson::array();
    for (auto& p : call.state.take_launch_paths()) list.push_back(std::move(p));
    return json_reply(list);
}

Reply get_distribution_channel(const Call&) { return json_reply(pdf::OJson(lumadoc::get_distribution_channel())); }

}  // namespace lumadoc::commands

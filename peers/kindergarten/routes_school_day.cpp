// School-day routes: the school's profile and configuration, classes and schedules, cookbooks,
// assignments, notices and their readers, card swipes and the school bus.
#include "routes.h"

namespace peers::kindergarten::detail {

// "/api/v2/school_config/<school>"
Reply State::schoolConfig(const Call&, const RouteArgs& a) {
    // The fourth segment is the school number of "/api/v2/school_config/<school>"; it must parse
    // and equal the route's school, so "school_config/7" at school 1001 is refused.
    auto n = parseInt(a.seg[3]);
    if (!n || *n != a.school) failWith(404, 404, "no such kindergarten");
    return jsonReply(200, Json{{"school_id", a.school}, {"config", data_.value("school_config", Json::array())}});
}

Reply State::schoolDetail(const Call&, const RouteArgs&) {
    // data_["school"] is copied as stored.
    Json info = data_["school"];
    return jsonReply(200, Json{{"error_code", 0}, {"school_info", info}});
}

Reply State::cookbooks(const Call&, const RouteArgs& a) {
    Json out = Json::array();
    for (Json cb : list("cookbooks")) {
        // The defaults are set first and then overwritten by update, so a cookbook's own
        // "error_code" or "school_id" wins.
        Json item{{"error_code", 0}, {"school_id", a.school}};
        item.update(cb);
        out.push_back(item);
    }
    return jsonReply(200, out);
}

Reply State::assignments(const Call& c, const RouteArgs&) {
    // classFilter keeps the items of the asked class plus school-wide ones, before paging.
    auto items = classFilter(c, std::vector<Json>(list("assignments").begin(), list("assignments").end()));
    return jsonReply(200, page(std::move(items), c, Paging{"id"}));
}

Reply State::classes(const Call&, const RouteArgs& a) {
    Json out = Json::array();
    for (const Json& cls : list("classes"))
        out.push_back(Json{{"school_id", a.school}, {"class_id", cls["class_id"]}, {"name", cls["name"]}});
    return jsonReply(200, out);
}

Reply State::classSchedule(const Call&, const RouteArgs& a) {
    int64_t cls = pathInt(a.seg[1]);
    Json out = Json::array();
    // Schedules are matched by integer "class_id" and merged over the same defaults as cookbooks.
    for (const Json& sc : list("schedules"))
        if (integer(sc, "class_id") == cls) {
            Json item{{"error_code", 0}, {"school_id", a.school}};
            item.update(sc);
            out.push_back(item);
        }
    return jsonReply(200, out);
}

// A child's card swipes.
Reply State::dailyLog(const Call& c, const RouteArgs& a) {
    // An unknown child is refused with 404; swipes are matched by their "child_id" text.
    childOf(a.seg[1]);
    return jsonReply(200, page(byChild("card_swipes", "child_id", a.seg[1]), c, Paging{"timestamp"}));
}

Reply State::news(const Call& c, const RouteArgs& a) {
    auto items = classFilter(c, std::vector<Json>(list("news").begin(), list("news").end()));
    Json out = page(std::move(items), c, Paging{"news_id"});
    // The school id is added after paging, so it is set only on the items actually returned.
    for (Json& n : out) n["school_id"] = a.school;
    return jsonReply(200, out);
}

// "news/<id>/reader" (POST: a parent has read the notice) and "news/<id>/reader/<parent>" (GET).
Reply State::newsReaders(const Call& c, const RouteArgs& a) {
    const auto& t = a.seg;
    int64_t newsId = pathInt(t[1]);
    // The notice must exist before the method is examined, so even an unsupported method on an
    // unknown notice gets "no such notice".
    if (!findBy("news", "news_id", std::to_string(newsId))) failWith(404, 404, "no such notice");
    // The readers array of the notice is created on first use, by a GET as well as a POST.
    Json& readers = data_["news_readers"][std::to_string(newsId)];
    if (!readers.is_array()) readers = Json::array();
    if (c.method == "POST" && t.size() == 3) {
        Json body = parseBody(c);
        std::string parentId = text(body, "parent_id");
        // The reader must be a known parent; an empty id is refused outright.
        if (parentId.empty() || !findBy("parents", "parent_id", parentId))
            failWith(400, 400, "the reader is no parent of this school");
        // Recording the same reader twice stores it once and still answers 200.
        if (std::find(readers.begin(), readers.end(), Json(parentId)) == readers.end()) readers.push_back(parentId);
        return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
    }
    if (c.method == "GET" && t.size() == 4) {
        // The parent must be both a recorded reader and still present in "parents"; otherwise 404
        // with code 1.
        if (std::find(readers.begin(), readers.end(), Json(t[3])) != readers.end())
            if (const Json* p = findBy("parents", "parent_id", t[3])) return jsonReply(200, parentRecord(*p));
        failWith(404, 1, "not receipted");
    }
    failWith(404, 404, "no such service path");
}

Reply State::busLocation(const Call&, const RouteArgs& a) {
    const auto& t = a.seg;
    const Json bus = data_.value("bus", Json::object()).value(t[1], Json());
    // Bus entries are keyed by child id; a missing entry gives code 1, and an entry carrying
    // "error_code" always refuses with that code.
    if (!bus.is_object() || bus.contains("error_code"))
        return errorReply(404, bus.is_object() ? static_cast<int>(integer(bus, "error_code")) : 1, "no position");
    // A bus may refuse now and then as the service does: every "refuse_every"-th
    // question of the child answers 404 with the next of "refusal_codes".
    const int64_t every = integer(bus, "refuse_every");
    const Json codes = bus.value("refusal_codes", Json::array());
    // Every question for this child counts, answered or refused, so the refusal cycle runs across
    // all of them.
    const int64_t asked = ++busQuestions_[t[1]];
    if (every > 0 && codes.is_array() && !codes.empty() && asked % every == 0) {
        // Refusal codes are taken in turn: with refuse_every=3 and codes [5,7], questions 3, 6 and
        // 9 get 5, 7 and 5, and the rest are answered.
        const Json& code = codes[static_cast<size_t>((asked / every - 1) % static_cast<int64_t>(codes.size()))];
        return errorReply(404, code.is_number_integer() ? code.get<int>() : 1, "no position");
    }
    Json out = bus;
    // The refusal settings are removed from the reply.
    out.erase("refuse_every");
    out.erase("refusal_codes");
    // The bus creeps along a little at every question.
    double step = 0.0004 * (busTicks_++ % 20);
    out["latitude"] = bus.value("latitude", 0.0) + step;
    out["longitude"] = bus.value("longitude", 0.0) - step / 2;
    out["child_id"] = t[1];
    out["school_id"] = a.school;
    return jsonReply(200, out);
}

}  // namespace peers::kindergarten::detail

// Offer routes: activities, contractors and enrolments.
#include "routes.h"

#include <algorithm>

namespace peers::kindergarten::detail {

Reply State::activities(const Call& c, const RouteArgs&) {
    // The activities are copied into a vector because page takes its items by value.
    return jsonReply(200, page(std::vector<Json>(list("activities").begin(), list("activities").end()), c,
                               Paging{"id", true, true}));
}

Reply State::contractors(const Call& c, const RouteArgs&) {
    // Without a "category" query every contractor is listed; with one, only contractors whose
    // integer "category" equals it.
    auto category = queryInt(c, "category");
    std::vector<Json> items;
    for (const Json& ct : list("contractors"))
        if (!category || integer(ct, "category") == *category) items.push_back(ct);
    return jsonReply(200, page(std::move(items), c, Paging{"id", true, true}));
}

Reply State::contractorActivities(const Call& c, const RouteArgs& a) {
    // Activities belong to a contractor through their integer "contractor_id".
    int64_t id = pathInt(a.seg[1]);
    std::vector<Json> items;
    for (const Json& item : list("activities"))
        if (integer(item, "contractor_id") == id) items.push_back(item);
    return jsonReply(200, page(std::move(items), c, Paging{"id", true, true}));
}

// "activity/<id>/parent/<parent>/enrollment": whether the parent is enrolled.
Reply State::enrollment(const Call&, const RouteArgs& a) {
    const auto& t = a.seg;
    // "enrollments" maps the activity segment, as written in the path, to an array of parent ids;
    // a missing map or activity reads as an empty array.
    const Json enrolled = data_.value("enrollments", Json::object()).value(t[1], Json::array());
    // Parent ids are compared as JSON strings, so an unknown activity and an unenrolled parent
    // both give 404 with code 1.
    if (std::find(enrolled.begin(), enrolled.end(), Json(t[3])) == enrolled.end()) failWith(404, 1, "not enrolled");
    return jsonReply(200, Json{{"error_code", 0}, {"activity_id", pathInt(t[1])}, {"parent_id", t[3]}});
}

Reply State::enroll(const Call& c, const RouteArgs& a) {
    const auto& t = a.seg;
    int64_t id = pathInt(t[1]);
    // The activity must exist before anything is stored; its id is looked up in decimal text form.
    if (!findBy("activities", "id", std::to_string(id))) failWith(404, 404, "no such activity");
    Json body = parseBody(c);
    std::string parentId = text(body, "parent_id");
    if (parentId.empty()) failWith(400, 400, "\"parent_id\" is required");
    // operator[] creates the "enrollments" map and the activity entry on first use, and the next
    // line turns any non-array value into an empty array.
    Json& enrolled = data_["enrollments"][t[1]];
    if (!enrolled.is_array()) enrolled = Json::array();
    // A repeated enrolment stores nothing and answers 409 with code 2.
    if (std::find(enrolled.begin(), enrolled.end(), Json(parentId)) != enrolled.end())
        return errorReply(409, 2, "already enrolled");
    enrolled.push_back(parentId);
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

}  // namespace peers::kindergarten::detail

// People routes: relationships and their cards, children and parents, class managers and
// employees, message senders, live-video accounts and class chat groups.
#include "routes.h"

#include <algorithm>

namespace peers::kindergarten::detail {

Reply State::relationships(const Call& c, const RouteArgs&) {
    // Each filter is optional; an absent query leaves that filter off.
    auto parent = queryValue(c, "parent");
    auto child = queryValue(c, "child");
    auto cls = queryInt(c, "class_id");
    Json out = Json::array();
    for (const Json& rel : list("relationships")) {
        const Json* p = findBy("parents", "parent_id", text(rel, "parent_id"));
        const Json* ch = findBy("children", "child_id", text(rel, "child_id"));
        // The parent filter matches the parent's phone number, not its id, and a relationship
        // whose parent record is missing is dropped whenever this filter is set.
        if (parent && (!p || text(*p, "phone") != *parent)) continue;
        if (child && text(rel, "child_id") != *child) continue;
        // The class filter goes through the child's "class_id", so relationships with a missing
        // child are dropped when it is set.
        if (cls && (!ch || integer(*ch, "class_id") != *cls)) continue;
        out.push_back(relationshipRecord(rel));
    }
    return jsonReply(200, out);
}

Reply State::updateChild(const Call& c, const RouteArgs& a) {
    // The body is parsed before the child is looked up, so a missing body is refused before an
    // unknown child.
    Json body = parseBody(c);
    Json& child = childOf(a.seg[1]);
    // Text fields are taken only when they are strings, and the next loop takes integer fields
    // only when they are integers; values of other types are ignored without an error.
    for (const char* key : {"name", "nick", "birthday", "portrait", "class_name"})
        if (body.contains(key) && body[key].is_string()) child[key] = body[key];
    for (const char* key : {"gender", "class_id"})
        if (body.contains(key) && body[key].is_number_integer()) child[key] = body[key];
    // The timestamp moves on every update, even one that changed no field.
    child["timestamp"] = wallClockMs();
    return jsonReply(200, childRecord(child));
}

Reply State::updateParent(const Call& c, const RouteArgs&) {
    Json body = parseBody(c);
    // The parent is named by "parent_id" in the body, not by the path.
    Json* parent = findBy("parents", "parent_id", text(body, "parent_id"));
    if (!parent) failWith(404, 404, "no such parent");
    for (const char* key : {"name", "portrait", "birthday"})
        if (body.contains(key) && body[key].is_string()) (*parent)[key] = body[key];
    if (body.contains("gender") && body["gender"].is_number_integer()) (*parent)["gender"] = body["gender"];
    (*parent)["timestamp"] = wallClockMs();
    return jsonReply(200, parentRecord(*parent));
}

// "relationship/<card>" binds a card (of ten digits) to a relationship; an empty card (a
// relationship without one whose name changes) leaves the path ending in "/".
Reply State::bindCard(const Call& c, const RouteArgs& a) {
    const auto& r = a.seg;
    // A single segment is accepted only when the decoded path ends in "/", the empty-card form;
    // "relationship" without the slash is no route.
    if (r.size() == 1 && (c.path.empty() || c.path.back() != '/')) failWith(404, 404, "no such service path");
    Json body = parseBody(c);
    const std::string card = r.size() == 2 ? r[1] : std::string();
    // A non-empty card must be exactly ten ASCII digits; otherwise the reply is status 200 with
    // error_code 4 and nothing changes.
    if (!card.empty() &&
        (card.size() != 10 || !std::all_of(card.begin(), card.end(), [](char ch) { return ch >= '0' && ch <= '9'; })))
        return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "未授权的卡"}});
    // The relationship id comes from the body; a missing id is looked up as "-1".
    Json* rel = findBy("relationships", "id", std::to_string(integer(body, "id", -1)));
    if (!rel) failWith(404, 404, "no such relationship");
    // A card already bound to a different relationship gives error_code 1; binding the same card
    // again to the same relationship passes, and an empty card never conflicts.
    for (const Json& other : list("relationships"))
        if (!card.empty() && text(other, "card") == card && other["id"] != (*rel)["id"])
            return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "该卡已被绑定"}});
    (*rel)["card"] = card;
    std::string name = text(body, "relationship");
    // The relationship name is replaced only by a non-empty value.
    if (!name.empty()) (*rel)["relationship"] = name;
    Json out = relationshipRecord(*rel);
    out["error_code"] = 0;
    return jsonReply(200, out);
}

Reply State::classManagers(const Call&, const RouteArgs& a) {
    Json out = Json::array();
    // "class_managers" maps the class segment to an array of employee ids held as strings; ids
    // with no employee record are skipped.
    const Json managers = data_.value("class_managers", Json::object()).value(a.seg[1], Json::array());
    for (const Json& id : managers)
        if (const Json* e = findBy("employees", "id", id.get<std::string>())) out.push_back(employeeRecord(*e));
    return jsonReply(200, out);
}

Reply State::employees(const Call&, const RouteArgs&) {
    Json out = Json::array();
    for (const Json& e : list("employees")) out.push_back(employeeRecord(e));
    return jsonReply(200, out);
}

// The sender of a message: a teacher ("type=t") or a parent ("type=p").
Reply State::sender(const Call& c, const RouteArgs& a) {
    // Any value other than "t" or "p", including no "type" at all, is refused with 400.
    auto type = queryValue(c, "type");
    if (type == "t") {
        if (const Json* e = findBy("employees", "id", a.seg[1])) return jsonReply(200, employeeRecord(*e));
    } else if (type == "p") {
        if (const Json* p = findBy("parents", "parent_id", a.seg[1])) return jsonReply(200, parentRecord(*p));
    } else {
        failWith(400, 400, "\"type\" must be \"t\" or \"p\"");
    }
    // Reached when the type is valid but no matching employee or parent exists.
    failWith(404, 404, "no such sender");
}

Reply State::videoMembers(const Call&, const RouteArgs& a) {
    Json out = Json::array();
    const Json members = data_.value("video_members", Json::object());
    // Every stored video account is listed, each with "school_id" overwritten by the route's
    // school.
    for (auto& [key, vm] : members.items()) {
        Json item = vm;
        item["school_id"] = a.school;
        out.push_back(item);
    }
    return jsonReply(200, out);
}

Reply State::videoMember(const Call&, const RouteArgs& a) {
    const Json vm = data_.value("video_members", Json::object()).value(a.seg[1], Json());
    // A missing entry, or one that is not an object, gives 404 with code 1.
    if (!vm.is_object()) failWith(404, 1, "no video account");
    Json out = vm;
    out["school_id"] = a.school;
    return jsonReply(200, out);
}

Reply State::classChatGroup(const Call&, const RouteArgs& a) {
    int64_t cls = pathInt(a.seg[1]);
    // The class must exist; the group id is built from the number, so class 11 gives "class-11".
    if (!findBy("classes", "class_id", std::to_string(cls))) failWith(404, 404, "no such class");
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}, {"group_id", "class-" + std::to_string(cls)}});
}

}  // namespace peers::kindergarten::detail

// Growth-history routes: a child's records (list, post, delete), assessments, sharing a record
// and the public page of a shared record.
#include "routes.h"

namespace peers::kindergarten::detail {

Reply State::assessments(const Call& c, const RouteArgs& a) {
    // childOf is called only for its effect, and its result is dropped.
    childOf(a.seg[1]);
    // Paged by timestamp, newest first, and each item is then tagged with the school id taken from
    // the path.
    Json out = page(byChild("assessments", "child_id", a.seg[1]), c, Paging{"timestamp"});
    for (Json& item : out) item["school_id"] = a.school;
    return jsonReply(200, out);
}

// "history/<child>/record" (GET, POST) and "history/<child>/record/<id>" (DELETE).
Reply State::historyRecords(const Call& c, const RouteArgs& a) {
    const auto& r = a.seg;
    const std::string& m = c.method;
    const std::string& childId = r[1];
    childOf(childId);
    // The listing ignores "most", so it returns every record between from and to.
    if (m == "GET" && r.size() == 3)
        return jsonReply(200, page(byChild("history", "topic", childId), c, Paging{"timestamp"}, false));
    if (m == "POST" && r.size() == 3) {
        Json body = parseBody(c);
        // A missing "medium" is allowed and becomes an empty list; one that is present but is not
        // a list gets 400.
        if (!body.value("medium", Json::array()).is_array()) failWith(400, 400, "\"medium\" must be a list");
        Json post{{"id", ++nextId_},
                  {"topic", childId},
                  {"content", text(body, "content")},
                  {"timestamp", wallClockMs()},
                  {"sender", body.value("sender", Json::object())},
                  {"medium", body.value("medium", Json::array())}};
        list("history").push_back(post);
        return jsonReply(200, post);
    }
    // The record id segment is handed on to deleteChildRecord together with the child id.
    if (m == "DELETE" && r.size() == 4) return deleteChildRecord("history", r[3], childId);
    // Other methods or segment counts, such as PUT or a DELETE without an id, end like an
    // unmatched path.
    failWith(404, 404, "no such service path");
}

// v3 "history/<child>/record/<id>/share": a token for the record's public page.
Reply State::shareHistoryRecord(const Call&, const RouteArgs& a) {
    const auto& t = a.seg;
    // A record matches only when both its id and its topic agree with the path, so a record of
    // another child gives 404.
    int64_t id = pathInt(t[3]);
    for (const Json& h : list("history"))
        if (integer(h, "id") == id && text(h, "topic") == t[1]) {
            std::string token = randomHex(10);
            shares_[token] = h;
            // The URL points at the public Service route "/s/<token>" under ctx_.serviceBase.
            return jsonReply(200, Json{{"error_code", 0}, {"token", token}, {"url", ctx_.serviceBase + "/s/" + token}});
        }
    failWith(404, 404, "no such record");
}

// "/s/<share token>": the public page of a shared record.
Reply State::sharedPage(const Call&, const RouteArgs& a) {
    auto it = shares_.find(a.seg[1]);
    // An unknown token gets a small HTML page with status 404 instead of a JSON error.
    if (it == shares_.end()) {
        Reply nf;
        nf.status = 404;
        nf.contentType = "text/html; charset=utf-8";
        nf.body = "<!DOCTYPE html><html><body><p>分享已失效</p></body></html>";
        return nf;
    }
    const Json& post = it->second;
    // The school name, the content and each media URL pass through htmlEscape before they enter
    // the page.
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                       htmlEscape(text(data_["school"], "name")) + "</title></head><body><p>" +
                       htmlEscape(text(post, "content")) + "</p>";
    for (const Json& m : post.value("medium", Json::array())) {
        // Only media typed "video" become video elements; any other type, or none, becomes an
        // image.
        if (text(m, "type") == "video")
            html += "<video controls src=\"" + htmlEscape(text(m, "url")) + "\"></video>";
        else
            html += "<img src=\"" + htmlEscape(text(m, "url")) + "\">";
    }
    html += "</body></html>";
    Reply page;
    page.contentType = "text/html; charset=utf-8";
    page.body = html;
    return page;
}

}  // namespace peers::kindergarten::detail

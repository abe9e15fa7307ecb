// Message routes: the topic messages of a child's session and the conversations of an account.
#include "routes.h"

namespace peers::kindergarten::detail {

// "session/<child>/record" (GET, POST) and "session/<child>/record/<id>" (DELETE).
Reply State::topicMessages(const Call& c, const RouteArgs& a) {
    const auto& r = a.seg;
    const std::string& m = c.method;
    const std::string& childId = r[1];
    // Called only for its check: an unknown child is refused with 404 "no such child" before the
    // method is looked at, so even an unsupported method on an unknown child gets that refusal.
    childOf(childId);
    if (m == "GET" && r.size() == 3)
        return jsonReply(200, page(byChild("topic_messages", "topic", childId), c, Paging{"timestamp"}));
    if (m == "POST" && r.size() == 3) {
        Json body = parseBody(c);
        // The id comes from nextId_, which conversation also increments, so message and
        // conversation ids never repeat each other; a missing "timestamp" falls back to the wall
        // clock.
        Json msg{{"id", ++nextId_},
                 {"topic", childId},
                 {"content", text(body, "content")},
                 {"timestamp", integer(body, "timestamp", wallClockMs())},
                 {"sender", body.value("sender", Json::object())}};
        // Media is kept only when it is an object with a non-empty "url"; any other "media" value
        // is silently dropped.
        if (body.contains("media") && body["media"].is_object() && !text(body["media"], "url").empty())
            msg["media"] = body["media"];
        list("topic_messages").push_back(msg);
        // With "retrieve_recent_from", the reply is the child's messages at or after that time,
        // which may include the new one: since=100 with stored timestamps 90 and 120 returns only
        // the 120 message.
        if (auto since = queryInt(c, "retrieve_recent_from")) {
            Json out = Json::array();
            for (const Json& t : page(byChild("topic_messages", "topic", childId), c, Paging{"timestamp"}, false))
                if (integer(t, "timestamp") >= *since) out.push_back(t);
            return jsonReply(200, out);
        }
        return jsonReply(200, msg);
    }
    if (m == "DELETE" && r.size() == 4) return deleteChildRecord("topic_messages", r[3], childId);
    // Reached by any other method or segment count, such as PUT on the record list.
    failWith(404, 404, "no such service path");
}

// No method check here, and the recent list is filtered by account and time only, without paging.
Reply State::conversation(const Call& c, const RouteArgs& a) {
    const std::string& account = a.seg[1];
    Json body = parseBody(c);
    Json msg{{"id", ++nextId_}, {"account", account}, {"content", text(body, "content")},
             {"image", text(body, "image")}, {"timestamp", integer(body, "timestamp", wallClockMs())}};
    list("conversations").push_back(msg);
    if (auto since = queryInt(c, "retrieve_recent_from")) {
        Json out = Json::array();
        for (const Json& t : list("conversations"))
            if (text(t, "account") == account && integer(t, "timestamp") >= *since) out.push_back(t);
        return jsonReply(200, out);
    }
    return jsonReply(200, msg);
}

}  // namespace peers::kindergarten::detail

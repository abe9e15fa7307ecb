// Media storage, store lookup and app distribution: the upload token of the service and the
// three other hosts.
#include "routes.h"

namespace peers::kindergarten::detail {

// "/ws/fileToken?bucket=...&key=...": a token for one upload of that key.
Reply State::fileToken(const Call& c, const RouteArgs&) {
    // The token is tied to exactly one key; the bucket is only echoed back.
    auto key = queryValue(c, "key");
    if (!key || key->empty()) failWith(400, 400, "\"key\" is required");
    std::string token = "up-" + randomHex(12);
    uploadTokens_[token] = *key;
    return jsonReply(200, Json{{"token", token}, {"bucket", queryValue(c, "bucket").value_or("")}, {"key", *key}});
}

Reply State::upload(const Call& c) {
    // Only POST to "/" is served, and the first part of each name counts, so later duplicates are
    // ignored.
    if (c.method != "POST" || c.path != "/") return errorReply(404, 404, "not found");
    if (!c.multipart) return jsonReply(400, Json{{"error", "multipart form expected"}});
    const LoggedPart* file = nullptr;
    std::string key, token;
    for (const LoggedPart& p : c.parts) {
        if (p.name == "file" && !file) file = &p;
        if (p.name == "key" && key.empty()) key = p.value;
        if (p.name == "token" && token.empty()) token = p.value;
    }
    std::lock_guard lock(mutex_);
    auto it = uploadTokens_.find(token);
    // The token is checked before the file, so a request missing both reports a bad token.
    if (token.empty() || it == uploadTokens_.end()) return jsonReply(401, Json{{"error", "bad token"}});
    if (!file) return jsonReply(400, Json{{"error", "file is missing"}});
    // Without a "key" part the file name becomes the key, and either way it must equal the key the
    // token was issued for.
    if (key.empty()) key = file->filename;
    if (key.empty() || it->second != key) return jsonReply(401, Json{{"error", "key does not match the token"}});
    // A declared part content type wins; only an empty one is sniffed from the key and the bytes.
    std::string type = file->contentType.empty() ? sniffContentType(key, file->value) : file->contentType;
    objects_[key] = Object{file->value, type};
    // Resized copies are cached under "<key>?<query>", and these keys sort together, so erasing
    // from lower_bound(key + "?") while the prefix holds drops every stale variant of the replaced
    // object, such as "a.jpg?imageView2/1/w/100".
    for (auto rit = resizedCache_.lower_bound(key + "?"); rit != resizedCache_.end() && rit->first.rfind(key + "?", 0) == 0;)
        rit = resizedCache_.erase(rit);
    return jsonReply(200, Json{{"key", key}, {"name", key}, {"hash", randomHex(14)},
                               {"fsize", static_cast<int64_t>(file->value.size())}, {"mimeType", type}});
}

Reply State::download(const Call& c) {
    // GET and HEAD only; the key is the path without its leading slash.
    if (c.method != "GET" && c.method != "HEAD") return errorReply(405, 405, "method not allowed");
    std::string key = c.path.size() > 1 ? c.path.substr(1) : std::string();
    std::string bytes, type;
    {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it != objects_.end()) {
            bytes = it->second.bytes;
            type = it->second.contentType;
        } else if (demoKeys_.count(key)) {
            bool video = key.size() > 4 && key.compare(key.size() - 4, 4, ".mp4") == 0;
            bytes = video ? builtinDemoVideo() : makeDemoImage(key, 480, 360);
            type = sniffContentType(key, bytes);
            objects_[key] = Object{bytes, type};
        } else {
            return errorReply(404, 404, "no such object");
        }
        // A cached resized copy is served as is, its type sniffed from its bytes alone.
        if (!c.rawQuery.empty()) {
            auto cached = resizedCache_.find(key + "?" + c.rawQuery);
            if (cached != resizedCache_.end()) {
                Reply r;
                r.contentType = sniffContentType("", cached->second);
                r.body = cached->second;
                return r;
            }
        }
    }
    // The bytes were copied while the lock was held, so the resize below runs without it; the lock
    // is taken again only to store the result.
    Reply r;
    r.contentType = type;
    r.body = bytes;
    // Only queries starting with "imageView2" are resized; when resizedImage returns nothing, the
    // original bytes and type are sent.
    if (!c.rawQuery.empty() && c.rawQuery.rfind("imageView2", 0) == 0) {
        if (auto resized = resizedImage(bytes, c.rawQuery)) {
            std::lock_guard lock(mutex_);
            resizedCache_[key + "?" + c.rawQuery] = resized->first;
            r.body = resized->first;
            r.contentType = resized->second;
        }
    }
    return r;
}

Reply State::lookup(const Call& c) {
    if (c.path != "/lookup") return errorReply(404, 404, "not found");
    std::string id;
    // A POST may carry the id in an optional body; when that yields nothing, the "id" query value
    // is used.
    if (c.method == "POST") {
        Json body = parseBody(c, false);
        id = text(body, "id");
    }
    if (id.empty()) id = queryValue(c, "id").value_or("");
    std::lock_guard lock(mutex_);
    Json results = Json::array();
    // Every app whose id matches is returned, with their count.
    for (const Json& app : data_.value("store", Json::object()).value("apps", Json::array()))
        if (text(app, "id") == id) results.push_back(app);
    return jsonReply(200, Json{{"resultCount", results.size()}, {"results", results}});
}

Reply State::distribution(const Call& c) {
    const auto& s = c.segments;
    // Only GET "/apps/latest/<app>" is served, and the app is looked up by the third segment.
    if (c.method != "GET" || !matches(s, {"apps", "latest", "*"})) return errorReply(404, 404, "not found");
    std::lock_guard lock(mutex_);
    const Json dist = data_.value("distribution", Json::object());
    // The api_token query value must equal the configured one before any app is looked up.
    if (queryValue(c, "api_token").value_or("") != text(dist, "api_token"))
        return jsonReply(401, Json{{"code", 100}, {"message", "invalid api_token"}});
    const Json app = dist.value("apps", Json::object()).value(s[2], Json());
    // A missing app, or an entry that is not an object, answers 404.
    if (!app.is_object()) return jsonReply(404, Json{{"code", 404}, {"message", "no such app"}});
    return jsonReply(200, app);
}

}  // namespace peers::kindergarten::detail

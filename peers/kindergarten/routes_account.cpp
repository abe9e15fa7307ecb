// Account routes: phone check, sign-in and binding, passwords, phone verification, feedback and
// invitations.
#include "routes.h"

namespace peers::kindergarten::detail {

// Looks the number up as an account name first and among parents second: 1102 for an active
// account, 1100 for an inactive one, 1101 for a parent without an account. An account without an
// "active" field counts as active.
Reply State::checkPhone(const Call& c, const RouteArgs&) {
    std::string phone = text(parseBody(c), "phonenum");
    int result = 1103;  // unknown number
    if (const Json* a = accountByName(phone))
        result = a->value("active", true) ? 1102 : 1100;
    else if (findBy("parents", "phone", phone))
        result = 1101;
    return jsonReply(200, Json{{"check_phone_result", result}, {"error_code", 0}});
}

// Failures still answer with HTTP 200 and carry the outcome in error_code: 1 for an unknown
// account or a wrong password, which are not told apart, and 2 for an inactive account.
Reply State::login(const Call& c, const RouteArgs&) {
    const Json& school = data_["school"];
    Json body = parseBody(c);
    Json* a = accountByName(text(body, "account_name"));
    if (!a || text(*a, "password") != text(body, "password"))
        return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "账号或密码错误"}});
    if (!a->value("active", true)) return jsonReply(200, Json{{"error_code", 2}, {"error_msg", "账号未激活"}});
    Reply r = jsonReply(200, Json{{"access_token", text(*a, "access_token")},
                                  {"account_name", text(*a, "account_name")},
                                  {"school_name", text(school, "name")},
                                  {"school_id", school["school_id"]},
                                  {"username", text(*a, "username")},
                                  {"error_code", 0}});
    // Opens a session under the account name and returns it as a cookie; newSessionLocked runs
    // while service holds mutex_.
    r.headers.emplace_back("Set-Cookie", std::string(KindergartenPeer::sessionCookieName()) + "=" +
                                             newSessionLocked(text(*a, "account_name")) + "; Path=/; Secure; HttpOnly");
    return r;
}

// Like login, but finds the account by phone number and checks the stored access_token instead of
// the password; an empty token in the body is refused outright.
Reply State::bind(const Call& c, const RouteArgs&) {
    const Json& school = data_["school"];
    Json body = parseBody(c);
    Json* a = accountByName(text(body, "phonenum"));
    if (!a || text(body, "access_token").empty() || text(body, "access_token") != text(*a, "access_token"))
        return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "绑定失败"}});
    if (!a->value("active", true)) return jsonReply(200, Json{{"error_code", 2}, {"error_msg", "账号未激活"}});
    Json reply{{"access_token", text(*a, "access_token")},
               {"username", text(*a, "username")},
               {"account_name", text(*a, "account_name")},
               {"school_id", school["school_id"]},
               {"school_name", text(school, "name")},
               {"error_code", 0},
               {"member_status", text(*a, "member_status")}};
    // im_token is added only when the account has one.
    if (a->contains("im_token")) reply["im_token"] = (*a)["im_token"];
    Reply r = jsonReply(200, reply);
    r.headers.emplace_back("Set-Cookie", std::string(KindergartenPeer::sessionCookieName()) + "=" +
                                             newSessionLocked(text(*a, "account_name")) + "; Path=/; Secure; HttpOnly");
    return r;
}

// Acts only on the session's own account, so the body's account_name must equal it. The checks run
// in the order 6, 5, 7, so a wrong old password is reported before an empty new one.
Reply State::changePassword(const Call& c, const RouteArgs&) {
    Json body = parseBody(c);
    Json* a = accountByName(c.sessionAccount);
    if (!a || text(body, "account_name") != c.sessionAccount)
        return jsonReply(200, Json{{"error_code", 6}, {"error_msg", "只能修改自己的密码"}});
    if (text(body, "old_password") != text(*a, "password"))
        return jsonReply(200, Json{{"error_code", 5}, {"error_msg", "旧密码错误"}});
    if (text(body, "new_password").empty())
        return jsonReply(200, Json{{"error_code", 7}, {"error_msg", "新密码不能为空"}});
    (*a)["password"] = text(body, "new_password");
    (*a)["access_token"] = "token-" + randomHex(12);
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}, {"access_token", (*a)["access_token"]}});
}

// "/ws/verify/phone/<phone>": sends a code, at most once per resend window.
Reply State::sendVerificationCode(const Call&, const RouteArgs& a) {
    // seg[3] is the phone because Account routes receive the whole path {"ws", "verify", "phone",
    // "<phone>"}.
    const std::string& phone = a.seg[3];
    if (!validMobile(phone)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "手机号码无效"}});
    int64_t now = wallClockMs();
    // The resend window defaults to 60 seconds when data_ has no "codes" object or that object has
    // no "sms_resend_seconds".
    int64_t window = integer(data_.value("codes", Json::object()), "sms_resend_seconds", 60) * 1000;
    auto it = smsSentAt_.find(phone);
    // With a send accepted at 1000 ms and a window of 60000, a request at 31000 ms is 30000 ms
    // later and is refused with 400 and code 3; a refusal does not update the stored time, so the
    // window counts from the last accepted send.
    if (it != smsSentAt_.end() && now - it->second < window) return errorReply(400, 3, "验证码未过期");
    smsSentAt_[phone] = now;
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

// The body's phone must equal the phone in the path and its code must equal the configured
// sms_code; success returns the account's token, or an empty string when the number has no
// account.
Reply State::checkVerificationCode(const Call& c, const RouteArgs& a) {
    const std::string& phone = a.seg[3];
    Json body = parseBody(c);
    if (text(body, "phone") != phone || text(body, "code") != text(data_["codes"], "sms_code"))
        return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "验证码错误"}});
    Json* account = accountByName(phone);
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""},
                               {"access_token", account ? text(*account, "access_token") : std::string()}});
}

Reply State::resetPassword(const Call& c, const RouteArgs&) {
    Json body = parseBody(c);
    Json* a = accountByName(text(body, "account_name"));
    // The code is checked before the account lookup is used, so a wrong code reports 1232 even for
    // an unknown account.
    if (text(body, "authcode") != text(data_["codes"], "sms_code"))
        return jsonReply(200, Json{{"error_code", 1232}, {"error_msg", "验证码错误"}});
    if (!a) return jsonReply(200, Json{{"error_code", 5}, {"error_msg", "账号不存在"}});
    // An empty new password reuses error code 5, with an empty message.
    if (text(body, "new_password").empty()) return jsonReply(200, Json{{"error_code", 5}, {"error_msg", ""}});
    (*a)["password"] = text(body, "new_password");
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

Reply State::feedback(const Call& c, const RouteArgs&) {
    Json body = parseBody(c);
    if (text(body, "content").empty()) return jsonReply(200, Json{{"error_code", 1}, {"error_msg", "反馈内容不能为空"}});
    // The whole body object is stored, not just its content.
    data_["feedback"].push_back(body);
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

// "/api/v5/invitation_code/<host phone>": a parent asks for a code for the invitee.
Reply State::inviteByCode(const Call& c, const RouteArgs& a) {
    Json body = parseBody(c);
    std::string invitee = text(body, "invitee");
    if (!validMobile(invitee)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "invalid invitee phone"}});
    // A number counts as registered when an account or a parent record already has it; the answer
    // is HTTP 400 with code 8.
    if (accountByName(invitee) || findBy("parents", "phone", invitee))
        return errorReply(400, 8, "the invitee is already registered");
    // One code per invitee and resend window, as for SMS codes.
    const int64_t now = wallClockMs();
    const int64_t window = integer(data_.value("codes", Json::object()), "sms_resend_seconds", 60) * 1000;
    // Invitations keep their own timestamps, so an SMS code and an invitation for the same number
    // do not hold each other back.
    auto last = inviteSentAt_.find(invitee);
    if (last != inviteSentAt_.end() && now - last->second < window) return errorReply(400, 1, "asked too often");
    inviteSentAt_[invitee] = now;
    // Stores which host phone invited this number; acceptInvitation removes the entry.
    invitedPhones_[invitee] = a.seg[3];
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

// v5 "invitation": the invitee joins every child of the inviting parent.
Reply State::acceptInvitation(const Call& c, const RouteArgs&) {
    // The checks run in this order: valid phone, not yet registered, then the code, whose "code"
    // must equal the configured invitation_code and whose "phone" must equal the invitee's.
    Json body = parseBody(c);
    const Json to = body.value("to", Json::object());
    const Json code = body.value("code", Json::object());
    std::string phone = text(to, "phone");
    if (!validMobile(phone)) return jsonReply(200, Json{{"error_code", 4}, {"error_msg", "invalid invitee phone"}});
    if (accountByName(phone) || findBy("parents", "phone", phone)) return errorReply(400, 20, "already registered");
    if (text(code, "code") != text(data_["codes"], "invitation_code") || text(code, "phone") != phone)
        return errorReply(400, 1, "wrong invitation code");
    std::string hostId = text(body.value("from", Json::object()), "parent_id");
    // One increment gives the same number to "p<n>" and to the record's numeric id: with nextId_
    // at 41, the parent gets "p42" and id 42.
    std::string newId = "p" + std::to_string(++nextId_);
    list("parents").push_back(Json{{"id", nextId_}, {"parent_id", newId}, {"name", text(to, "name")},
                                   {"phone", phone}, {"portrait", ""}, {"gender", 0}, {"birthday", ""},
                                   {"timestamp", wallClockMs()}, {"member_status", 0}, {"status", 1},
                                   {"company", ""}, {"created_at", wallClockMs()}});
    // The host's child ids are gathered before any relationship is added, because pushing onto
    // list("relationships") while looping over it could invalidate the loop's iterators.
    std::vector<std::string> children;
    for (const Json& rel : list("relationships"))
        if (text(rel, "parent_id") == hostId) children.push_back(text(rel, "child_id"));
    // Each new relationship takes its own id and the invitee's stated relationship, with an empty
    // card; when hostId matches no relationship, the parent is still created but linked to no
    // child.
    for (const std::string& childId : children)
        list("relationships").push_back(Json{{"id", ++nextId_}, {"parent_id", newId}, {"child_id", childId},
                                             {"relationship", text(to, "relationship")}, {"card", ""}});
    invitedPhones_.erase(phone);
    return jsonReply(200, Json{{"error_code", 0}, {"error_msg", ""}});
}

}  // namespace peers::kindergarten::detail

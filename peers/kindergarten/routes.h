// The kindergarten service's route table and the helpers its handlers share.
//
// A route names a method (empty: any), where its pattern is matched and the pattern: path
// segments, "*" standing for any one segment, or an exact decoded path. The table lists the
// routes by domain (routes.cpp); each domain's handlers live in routes_<domain>.cpp as members
// of State. The first route that matches answers; a handler that turns the request down after
// all ends with failWith(404, 404, "no such service path"), as an unmatched request does.
//
// To add an operation: write its handler in the domain's file, declare it with the others in
// peer_internal.h and add one line to the table.
#pragma once

#include "peer_internal.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace peers::kindergarten::detail {

struct Route {
    Scope scope;
    const char* version;  // Api routes: "v1", "v2", ...; else ""
    const char* method;   // "" for any method
    std::vector<std::string> pattern;
    const char* path;  // Account and Service routes may name the exact decoded path instead
    RouteHandler handler;
};

// Helpers of the handlers.
[[noreturn]] void failWith(int status, int errorCode, const std::string& message);
std::optional<std::string> queryValue(const Call& c, const std::string& key);
std::optional<int64_t> parseInt(const std::string& text);
// An integer query value; a value that is no integer is a bad request.
std::optional<int64_t> queryInt(const Call& c, const std::string& key);
// A record id in the path; one that is no integer is an unknown record.
int64_t pathInt(const std::string& segment);
Json parseBody(const Call& c, bool required = true);
std::string text(const Json& obj, const char* key);
int64_t integer(const Json& obj, const char* key, int64_t fallback = 0);
bool validMobile(const std::string& phone);
std::string htmlEscape(const std::string& s);
bool matches(const std::vector<std::string>& segs, std::initializer_list<const char*> pattern);
bool matches(const std::vector<std::string>& segs, const std::vector<std::string>& pattern);

// Paging of a list: newest (or largest key) first unless `ascending`.
struct Paging {
    const char* key;         // what "from" and "to" bound
    bool ascending = false;  // order of the answer
    bool fromExclusive = false;
};
Json page(std::vector<Json> items, const Call& c, const Paging& p, bool useMost = true);

}  // namespace peers::kindergarten::detail

// What the web-service client reads on the kit's threads outlives the
// program's statics: a request may still be built while exit() runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "operations.h"
#include "videokit_runtime_testing/after_exit.h"
#include "videokit_websvc/settings.h"

namespace {

// What was read before the exit; plain arrays, which exit() leaves alone.
char g_ns1[256], g_ns2[256], g_word[256];

void keep(char (&to)[256], const std::string& text) { std::snprintf(to, sizeof to, "%s", text.c_str()); }

TEST(websvc_statics, SettingsAndOperationsAreReadWholeWhileTheProcessExits) {
    kit_test::expect_readable_after_exit(
        [] {
            const websvc::websvc_settings_t s = websvc::websvc_settings();
            keep(g_ns1, s.ns1);
            keep(g_ns2, s.ns2);
            keep(g_word, s.server_word);
            (void)websvc::operation(websvc::op_id::register_user);
        },
        [] {
            const websvc::websvc_settings_t s = websvc::websvc_settings();
            const websvc::op_row& row = websvc::operation(websvc::op_id::register_user);
            return s.ns1 == g_ns1 && s.ns2 == g_ns2 && s.server_word == g_word &&
                   std::strcmp(row.op, "RegisterUser") == 0 && row.children.size() == 2 &&
                   std::strcmp(row.children[0].name, "name") == 0;
        });
}

}  // namespace

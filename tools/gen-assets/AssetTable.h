// The pictures the app ships, by the names the screens look them up with.
// Shared by the generator and its test.
#pragma once

#include <array>
#include <vector>

namespace assets {

enum class Kind {
    Tile,            // square button: colour, symbol, caption
    Plain,           // stretchable rounded rectangle, param = corner radius
    Field,           // stretchable rounded rectangle with a border, param = corner radius
    Portrait,        // round-cropped person placeholder
    Placeholder,     // picture placeholder
    Pin,             // map pin
    Line,            // separator
    Stars,           // row of three stars, param = how many are filled
    StarBackground,  // the star row's empty background
    Arrow,           // pull-to-refresh arrow
    Assignment,      // assignment row icon
    Close,           // delete badge
    ShareLogo,       // logo for shares
    Logo,            // app logo with a caption
    Back,            // back chevron for the navigation bar
    Page,            // full-screen page, caption "title|subtitle", param = page * 16 + pages
    Group,           // a class group's picture: people on a rounded square
    // Live-video player.
    VideoButton,     // round control with a symbol and a caption, param = symbol * 2 + disabled
    Shade,           // translucent plain fill (stretchable), param = opacity 0-255
};

struct Asset {
    // Every name the picture is found under (up to three, unused ones null).
    std::array<const char*, 3> names;
    Kind kind;
    int width;
    int height;
    unsigned rgb;
    int param;
    const char* caption;
};

inline const std::vector<Asset>& table() {
    using K = Kind;
    static const std::vector<Asset> t = {
        // Home screen modules.
        {{"v2-校园公告.png"}, K::Tile, 90, 90, 0x2f9be0, 0, "校园公告"},
        {{"v2-课程表.png"}, K::Tile, 90, 90, 0x8e6fd8, 0, "课程表"},
        {{"v2-每周食谱.png"}, K::Tile, 90, 90, 0xf2994a, 0, "每周食谱"},
        {{"v2-家园互动.png"}, K::Tile, 90, 90, 0x27ae60, 0, "家园互动"},
        {{"v2-成长经历.png"}, K::Tile, 90, 90, 0xeb5e8c, 0, "成长经历"},
        {{"v2-接送消息.png"}, K::Tile, 90, 90, 0x16a6a0, 0, "接送消息"},
        {{"v2-在园表现.png"}, K::Tile, 90, 90, 0xe0b423, 0, "在园表现"},
        {{"v2-校车接送.png"}, K::Tile, 90, 90, 0xd35400, 0, "校车接送"},
        {{"v2-看宝宝.png"}, K::Tile, 90, 90, 0x5468c8, 0, "看宝宝"},
        // Portraits and placeholders.
        {{"default_child_head_icon.png"}, K::Portrait, 80, 80, 0xf6b26b, 0, ""},
        {{"chat_head_icon.png", "chat_head_icon.gif"}, K::Portrait, 60, 60, 0x8fb8de, 0, ""},
        {{"img-placeholder.png"}, K::Placeholder, 80, 80, 0, 0, ""},
        {{"exp_default.png"}, K::Placeholder, 100, 100, 0, 0, ""},
        {{"gallery.png"}, K::Placeholder, 80, 80, 0, 0, ""},
        {{"v2-bus-pin.png"}, K::Pin, 30, 40, 0, 0, ""},
        {{"v2-line.png"}, K::Line, 320, 1, 0xdddddd, 0, ""},
        // Buttons and tags (plain centres: they are stretched).
        {{"v2-btn_blue.png", "v2-btn_blue"}, K::Plain, 70, 32, 0x00a4d9, 5, ""},
        {{"v2-btn_green.png"}, K::Plain, 40, 40, 0x4caf50, 6, ""},
        {{"v2-btn_gray.png"}, K::Plain, 40, 40, 0xaaaaaa, 6, ""},
        {{"v2-btn_red.png"}, K::Plain, 40, 40, 0xe04848, 6, ""},
        {{"v2-btn_blue_s.png"}, K::Plain, 24, 20, 0x2f9be0, 3, ""},
        {{"v2-btn_亲子作业.png"}, K::Plain, 24, 20, 0xf2994a, 3, ""},
        {{"v2-btn_班级通知.png"}, K::Plain, 24, 20, 0x27ae60, 3, ""},
        {{"v2-btn_请回执.png"}, K::Plain, 60, 26, 0xf2784b, 5, ""},
        {{"v2-btn_已回执.png"}, K::Plain, 60, 26, 0xb0b0b0, 5, ""},
        {{"v2-input_login_bg.png"}, K::Field, 40, 40, 0xffffff, 8, ""},
        {{"v2-input_login.png"}, K::Field, 40, 40, 0xf8fafc, 5, ""},
        {{"v2-input_bg_家园互动.png"}, K::Field, 40, 40, 0xffffff, 6, ""},
        {{"alert-bg.png"}, K::Field, 140, 140, 0xfafafa, 10, ""},
        {{"grayArrow.png"}, K::Arrow, 26, 52, 0x999999, 0, ""},
        {{"icon-assignment.png"}, K::Assignment, 40, 40, 0, 0, ""},
        {{"close_x.png"}, K::Close, 24, 24, 0, 0, ""},
        {{"v2-btn_back.png"}, K::Back, 30, 30, 0, 0, ""},
        // Assessment items and star rows.
        {{"v2-情绪.png"}, K::Tile, 71, 71, 0xf2994a, 0, "情绪"},
        {{"v2-进餐.png"}, K::Tile, 71, 71, 0x27ae60, 0, "进餐"},
        {{"v2-睡觉.png"}, K::Tile, 71, 71, 0x5468c8, 0, "睡觉"},
        {{"v2-集体活动.png"}, K::Tile, 71, 71, 0x2f9be0, 0, "集体活动"},
        {{"v2-游戏.png"}, K::Tile, 71, 71, 0xeb5e8c, 0, "游戏"},
        {{"v2-锻炼.png"}, K::Tile, 71, 71, 0xd35400, 0, "锻炼"},
        {{"v2-自我服务.png"}, K::Tile, 71, 71, 0x16a6a0, 0, "自我服务"},
        {{"v2-礼貌.png"}, K::Tile, 71, 71, 0x8e6fd8, 0, "礼貌"},
        {{"v2-btn_star_0_bg.png"}, K::Stars, 71, 23, 0, 0, ""},
        {{"v2-btn_star_1_bg.png"}, K::Stars, 71, 23, 0, 1, ""},
        {{"v2-btn_star_2_bg.png"}, K::Stars, 71, 23, 0, 2, ""},
        {{"v2-btn_star_3_bg.png"}, K::Stars, 71, 23, 0, 3, ""},
        {{"v2-bg_1.png"}, K::StarBackground, 71, 23, 0, 0, ""},
        // Logos.
        {{"v2-logo_weixin.png", "v2-logo_weixin"}, K::ShareLogo, 60, 60, 0, 0, ""},
        {{"v2-small", "v2-small.png"}, K::Logo, 40, 40, 0x00a4d9, 0, "家"},
        {{"v2-logo2.png"}, K::Logo, 80, 80, 0x00a4d9, 0, "家园"},
        // Chat: the class group's picture (also a bundle file, see bundleFiles).
        {{"v2-im-group@2x.png", "v2-im-group.png"}, K::Group, 80, 80, 0x00a4d9, 0, ""},
        // Full-screen pages.
        {{"v2-root_bg", "v2-root_bg.png"}, K::Page, 375, 667, 0x00a4d9, 0, "Pavonest|家园共育"},
        {{"v2_8-guide-1"}, K::Page, 375, 667, 0x2f9be0, 0 * 16 + 2, "校园动态|公告、食谱、课程表，一手掌握"},
        {{"v2_8-guide-2"}, K::Page, 375, 667, 0x27ae60, 1 * 16 + 2, "安心接送|刷卡消息和校车位置，及时送达"},
        {{"v2_8-guide-home"}, K::Page, 375, 667, 0xf2994a, 0, "新版首页|点按模块进入，角标提示新消息"},
        // Live video: the camera rows' box, the player's bar and controls
        // (symbols: 0 talk, 1 stop talking, 2 sound, 3 mute, 4 snapshot; a
        // "_d" picture is the disabled look).
        {{"v2-box_看宝宝.png"}, K::Field, 40, 40, 0xffffff, 6, ""},
        {{"v2-bg_video_bar.png"}, K::Shade, 20, 20, 0x000000, 150, ""},
        {{"v2-btn_video_talk.png"}, K::VideoButton, 60, 60, 0x27ae60, 0 * 2, "对讲"},
        {{"v2-btn_video_talk_d.png"}, K::VideoButton, 60, 60, 0x27ae60, 0 * 2 + 1, "对讲"},
        {{"v2-btn_video_talk_stop.png"}, K::VideoButton, 60, 60, 0xe74c3c, 1 * 2, "停止"},
        {{"v2-btn_video_talk_stop_d.png"}, K::VideoButton, 60, 60, 0xe74c3c, 1 * 2 + 1, "停止"},
        {{"v2-btn_video_listen.png"}, K::VideoButton, 60, 60, 0x2f9be0, 2 * 2, "声音"},
        {{"v2-btn_video_mute.png"}, K::VideoButton, 60, 60, 0x2f9be0, 3 * 2, "静音"},
        {{"v2-btn_video_snap.png"}, K::VideoButton, 60, 60, 0xf2994a, 4 * 2, "拍照"},
    };
    return t;
}

// Pictures the app also opens as files, by file address, from its bundle
// folder (OUTDIR/bundle), under these names: the chat data source hands the
// class group's picture to the chat views as a file URL.
inline const std::vector<const char*>& bundleFiles() {
    static const std::vector<const char*> f = {"v2-im-group@2x.png"};
    return f;
}

}  // namespace assets

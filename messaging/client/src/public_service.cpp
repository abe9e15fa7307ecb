/*
 * Decodes public-service data from JSON: menu trees, account profiles, received article contents,
 * and the command messages sent when a menu entry is used. Menu items are built recursively: each
 * sub-menu decodes its "children" through the array decoder, which logs and stops at malformed
 * input rather than failing. A profile starts from a properties dictionary and can later be
 * updated from a JSON content string. The article contents are received-only, so their archive
 * keeps the raw body, while the command message builds its own body and reads it back from the
 * archive field by field.
 */
#include "qx/public_service.h"

#include <pavo/foundation/Log.h>

namespace qx {

namespace {

// Reads the value under key by handing the raw JSON value to stringValue, rather than going
// through stringObjectForKey as articles and commands do.
OptString stringAsIs(const QXDictionary& d, const char* key) { return stringValue(d.objectForKey(key)); }

// A lenient number read that gives 0 instead of failing. Numbers pass through, true and false give
// 1 and 0, and strings are trimmed and parsed, so " 116.4 " gives 116.4. A missing value, an
// array, an object, null or a string that does not parse gives 0.
double numberValue(const Json* v) {
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) return fromStd(v->get_ref<const std::string&>()).trimmed().toDouble();
    return 0;
}

// Maps one article object onto a rich-content item: "picurl" becomes imageURL, and title, digest
// and url keep their names. extra is never filled from an article.
RichItemPtr articleFrom(const Json& object) {
    const QXDictionary d(object);
    auto item = std::make_shared<QXRichContentItem>();
    item->imageURL = d.stringObjectForKey("picurl");
    item->title = d.stringObjectForKey("title");
    item->digest = d.stringObjectForKey("digest");
    item->url = d.stringObjectForKey("url");
    return item;
}

// The archive of a received-only content is the body it came with.
void archiveRaw(const QXMessageContent& c, pavo::KeyedArchiver& coder) {
    // Writes nothing when the content has no raw body, so the archive then has no "body" key at
    // all.
    if (const OptData raw = c.rawJSONData()) coder.encodeData(*raw, QStringLiteral("body"));
}

}  // namespace

// ---- menu ------------------------------------------------------------------------

namespace {

// Logs a warning instead of failing, so callers of the menu decoders get whatever was decoded
// before the fault.
void logMenuFault(const QString& what) {
    pavo::Log::warning(QStringLiteral("qx"), QStringLiteral("decode public service menu failed with message %1").arg(what));
}

}  // namespace

MenuItemPtr QXPublicServiceMenuItem::menuItemFromJsonDic(const Json& object) {
    auto item = std::make_shared<QXPublicServiceMenuItem>();
    // A value that yields no dictionary still gives back an item with every field at its default,
    // so this method never returns null.
    const auto d = QXDictionary::initWithDictionary(&object);
    if (!d) return item;
    item->id = d->stringObjectForKey("id");
    item->name = d->stringObjectForKey("name");
    // In the tests a missing "type" reads as 0, a sub-menu. The signed value is cast straight to
    // unsigned, so a negative type becomes a very large number.
    item->type = static_cast<std::uint64_t>(int64Value(d->numberObjectForKey("type")));
    item->url = d->stringObjectForKey("url");
    // A sub-menu always has a list of items; without "children" it is empty.
    if (item->type == SubMenu) {
        const Json* children = d->objectForKey("children");
        // Decoding children calls back into this method through the array decoder, so nesting is
        // followed to any depth. Items of any other type ignore their "children" entirely.
        item->subMenuItems = children ? menuItemsFromJsonArray(*children) : std::vector<MenuItemPtr>();
    }
    return item;
}

std::vector<MenuItemPtr> QXPublicServiceMenuItem::menuItemsFromJsonArray(const Json& array) {
    std::vector<MenuItemPtr> items;
    // A JSON null counts as no menu and logs nothing, unlike every other non-array value.
    if (array.is_null()) return items;
    if (!array.is_array()) {
        logMenuFault(QStringLiteral("menu is not an array"));
        return items;
    }
    try {
        for (const Json& element : array) {
            if (!element.is_object()) {
                logMenuFault(QStringLiteral("menu item is not an object"));
                // Decoding stops at the first non-object entry and keeps the items before it. For
                // three objects followed by a string, three items come back, but any object after
                // the bad entry is lost as well.
                break;
            }
            items.push_back(menuItemFromJsonDic(element));
        }
    } catch (const std::exception& e) {
        // An exception thrown while decoding is logged, and the items collected up to that point
        // are still returned.
        logMenuFault(QString::fromUtf8(e.what()));
    }
    return items;
}

// ---- profile ---------------------------------------------------------------------

std::shared_ptr<QXPublicServiceProfile> QXPublicServiceProfile::publicServiceWithProperties(const Json& properties) {
    auto p = std::make_shared<QXPublicServiceProfile>();
    // The whole property value is kept in jsonDict even when it is not an object and nothing else
    // can be read from it.
    p->jsonDict = properties;
    const auto d = QXDictionary::initWithDictionary(&properties);
    if (!d) return p;
    // Several fields come from keys with other names: "descriptions" fills introduction, "userID"
    // fills publicServiceId, "thumbnailUrl" fills portraitUrl and "serviceTel" fills
    // publicServiceTel.
    p->name = stringAsIs(*d, "name");
    p->introduction = stringAsIs(*d, "descriptions");
    p->publicServiceId = stringAsIs(*d, "userID");
    p->portraitUrl = stringAsIs(*d, "thumbnailUrl");
    p->owner = stringAsIs(*d, "owner");
    p->ownerUrl = stringAsIs(*d, "ownerUrl");
    p->publicServiceTel = stringAsIs(*d, "serviceTel");
    p->histroyMsgUrl = stringAsIs(*d, "histroyMsgUrl");
    p->scope = stringAsIs(*d, "scope");
    p->followed = boolValue(d->objectForKey("followed"));
    p->global = boolValue(d->objectForKey("isGlobal"));
    // Coordinates go through numberValue so that numbers given as strings still load. A missing
    // latitude or longitude becomes 0.
    p->location = {numberValue(d->objectForKey("latitude")), numberValue(d->objectForKey("longitude"))};
    return p;
}

void QXPublicServiceProfile::initContent(const OptString& content) {
    // Absent content, text that does not parse, or JSON that is not an object leaves the profile
    // untouched.
    if (!content) return;
    const auto json = parseJson(content->toUtf8());
    if (!json || !json->is_object()) return;
    const QXDictionary d(*json);
    // Once the content parses, introduction, followed and global are reassigned even when their
    // keys are missing. followed comes from "follow" here, not from "followed" as in the
    // properties.
    introduction = stringAsIs(d, "introduction");
    followed = boolValue(d.objectForKey("follow"));
    global = boolValue(d.objectForKey("isGlobal"));
    const Json* items = d.objectForKey("menu");
    // Only a non-empty array replaces the menu, so an empty or missing "menu" keeps whatever menu
    // the profile already had.
    if (items && items->is_array() && !items->empty()) {
        menu = std::make_shared<QXPublicServiceMenu>();
        menu->decodeWithJsonDictionaryArray(*items);
    }
}

// ---- articles ----------------------------------------------------------------------

std::shared_ptr<QXRichContentItem> QXRichContentItem::messageWithTitle(OptString title, OptString digest,
                                                                       OptString imageURL, OptString url,
                                                                       OptString extra) {
    // Builds an item straight from known fields, and any of them may be absent.
    auto item = std::make_shared<QXRichContentItem>();
    item->title = std::move(title);
    item->digest = std::move(digest);
    item->imageURL = std::move(imageURL);
    item->url = std::move(url);
    item->extra = std::move(extra);
    return item;
}

std::shared_ptr<QXRichContentItem> QXRichContentItem::messageWithTitle(OptString title, OptString digest,
                                                                       OptString imageURL, OptString extra) {
    // The same item as the five-argument form, with no url.
    return messageWithTitle(std::move(title), std::move(digest), std::move(imageURL), std::nullopt, std::move(extra));
}

void QXPublicServiceRichContentMessage::decodeWithData(const OptData& data) {
    // Missing or empty data, or a body that parseBody rejects, leaves the message exactly as it
    // was.
    if (!data || data->isEmpty()) return;
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    // extra is read before the articles, so it is set even when no article is usable.
    extra_ = d.stringObjectForKey("extra");
    if (const Json* articles = d.objectForKey("articles"); articles && articles->is_array()) {
        for (const Json& article : *articles) {
            if (article.is_object()) {
                // Only the first object in "articles" is kept: non-object entries before it are
                // skipped and later articles are ignored. If no entry is an object, the previous
                // item stays in place.
                richConent_ = articleFrom(article);
                break;
            }
        }
    }
}

// The archive keeps only the received body, as for the other received-only content in this file.
void QXPublicServiceRichContentMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const { archiveRaw(*this, coder); }

void QXPublicServiceMultiRichContentMessage::decodeWithData(const OptData& data) {
    if (!data || data->isEmpty()) return;
    const auto body = parseBody(data, false);
    if (!body) return;
    const QXDictionary d(*body);
    // The list is rebuilt on every accepted body, so a body without "articles" empties it instead
    // of keeping the old entries.
    std::vector<RichItemPtr> items;
    if (const Json* articles = d.objectForKey("articles"); articles && articles->is_array()) {
        // Non-object entries such as null are skipped rather than kept as empty items.
        for (const Json& article : *articles)
            if (article.is_object()) items.push_back(articleFrom(article));
    }
    richConents_ = std::move(items);
    extra_ = d.stringObjectForKey("extra");
    // Unlike the single-article message, this one also reads the sender from "user".
    decodeUserInfo(d.objectForKey("user"));
}

void QXPublicServiceMultiRichContentMessage::encodeWithCoder(pavo::KeyedArchiver& coder) const {
    archiveRaw(*this, coder);
}

// ---- command -------------------------------------------------------------------------

std::shared_ptr<QXPublicServiceCommandMessage> QXPublicServiceCommandMessage::messageWithCommand(OptString command,
                                                                                                 OptString data) {
    auto m = std::make_shared<QXPublicServiceCommandMessage>();
    m->command_ = std::move(command);
    m->data_ = std::move(data);
    return m;
}

std::shared_ptr<QXPublicServiceCommandMessage> QXPublicServiceCommandMessage::messageFromMenuItem(
    const QXPublicServiceMenuItem& item) {
    // Only click and view items produce a command: a click sends its id as data, and a view sends
    // its url.
    switch (item.type) {
    case QXPublicServiceMenuItem::Click: return messageWithCommand(QStringLiteral("CLICK"), item.id);
    case QXPublicServiceMenuItem::View: return messageWithCommand(QStringLiteral("VIEW"), item.url);
    default:
        pavo::Log::error(QStringLiteral("qx"), QStringLiteral("fata error, this type messag should not send"));
        // Sub-menus and any other type log an error and give null, so callers must check the
        // result.
        return nullptr;
    }
}

OptData QXPublicServiceCommandMessage::encode() const {
    Json body = Json::object();
    // "cmd" is always written, as an empty string when no command is set. data and extra are
    // handed to putText.
    body["cmd"] = toStd(command_.value_or(QString()));
    putText(body, "data", data_);
    putText(body, "extra", extra_);
    return finishBody(body);
}

bool QXPublicServiceCommandMessage::initWithCoder(const pavo::KeyedUnarchiver& coder) {
    // The archive holds the sent body; read it back field by field.
    if (coder.containsValue(QStringLiteral("body"))) {
        if (const auto json = parseJson(coder.decodeData(QStringLiteral("body"))); json && json->is_object()) {
            const QXDictionary d(*json);
            command_ = d.stringObjectForKey("cmd");
            data_ = d.stringObjectForKey("data");
            extra_ = d.stringObjectForKey("extra");
            decodeUserInfo(d.objectForKey("user"));
        }
    }
    // Returns true even when the body is missing or does not parse, and the fields then keep their
    // previous values.
    return true;
}

}  // namespace qx

// How the REST client judges a reply: status, content type, the JSON body and the removal of
// null values at every depth. The first bytes pick the status and the content type.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QVariant>

#include "rest/WFHttpReply.h"

namespace {

// No map anywhere in the value holds a null (an invalid variant).
bool nullFree(const QVariant& v, int depth) {
    if (depth > 1100) return true;
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (!it.value().isValid() || it.value().isNull() || !nullFree(it.value(), depth + 1)) return false;
    } else if (v.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : v.toList())
            if (!nullFree(item, depth + 1)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    static const char* const types[] = {"application/json", "text/plain; charset=utf-8", " TEXT/JSON ", "text/html",
                                        ""};
    const int status = in.ConsumeBool() ? 200 : in.ConsumeIntegralInRange<int>(100, 599);
    const QByteArray type = in.ConsumeBool() ? QByteArray(types[in.ConsumeIntegralInRange<int>(0, 4)])
                                             : QByteArray::fromStdString(in.ConsumeRandomLengthString(40));
    const std::string body = in.ConsumeRemainingBytesAsString();
    const QByteArray bytes(body.data(), static_cast<qsizetype>(body.size()));

    const pavo::rest::JudgedReply judged = pavo::rest::judgeReply(status, type, bytes);
    if (judged.ok) {
        if (status < 200 || status > 299) __builtin_trap();
        if (!nullFree(judged.value, 0)) __builtin_trap();
    }
    const pavo::rest::JudgedReply plain = pavo::rest::parseJsonBody(bytes);
    if (plain.ok && !nullFree(plain.value, 0)) __builtin_trap();
    return 0;
}

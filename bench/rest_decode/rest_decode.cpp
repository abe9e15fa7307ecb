// ./pavo bench rest_decode [runs]
//
// The notice list as the app handles it: the reply body parsed the way the
// REST client hands it to a success callback (JSON nulls removed), then every
// item decoded into a notice record. The baseline is QJsonDocument::fromJson
// of the same bytes and nothing else. Both run in the same process, on the
// same bytes, interleaved, and the ratio of the medians is printed.
//
// The app path builds a tree of small allocations that is freed after every
// run; with glibc's default trimming much of its time is page faults of the
// re-grown heap (MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high
// show the allocation-warm figure).
#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/WFHttpClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QByteArray noticeReply(int count) {
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        QJsonObject n{{"news_id", 700000 + i},
                      {"school_id", 1001},
                      {"class_id", i % 3 == 0 ? 0 : 11},
                      {"title", QStringLiteral("通知 %1：本周五下午家长会").arg(i)},
                      {"content", QStringLiteral("各位家长：本学期将于下周一正式开学，请为孩子准备好换洗衣物和水杯。第 %1 条。").arg(i)},
                      {"image", i % 2 ? QStringLiteral("https://media.example/news/1001/%1.jpg").arg(i) : QString()},
                      {"timestamp", 1400000000000LL + i * 60000LL},
                      {"published", true},
                      {"notice_type", 1 + i % 3},
                      {"publisher_id", "t5001"},
                      {"feedback_required", i % 4 == 0},
                      {"tags", i % 5 == 0 ? QJsonArray{"作业"} : QJsonArray{}}};
        if (i % 7 == 0) n.insert("image", QJsonValue::Null);
        list.append(n);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 41;
    const QByteArray body = noticeReply(1000);

    std::vector<double> decodeMs, parseMs, replyMs;
    size_t sink = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        QJsonDocument doc = QJsonDocument::fromJson(body);
        sink += doc.array().size();
        auto t1 = std::chrono::steady_clock::now();

        WFHttpError error;
        std::optional<QVariant> reply = WFHttpClient::parseReplyBody(body, &error);
        if (!reply) {
            std::fprintf(stderr, "rest_decode: %s\n", qPrintable(error.localizedDescription));
            return 1;
        }
        auto tr = std::chrono::steady_clock::now();
        replyMs.push_back(std::chrono::duration<double, std::milli>(tr - t1).count());
        std::vector<std::shared_ptr<CSPavoNewsInfo>> records;
        for (const QVariant& item : reply->toList()) records.push_back(CSPavoInterpreter::decodeNewsInfo(item));
        sink += records.size();
        auto t2 = std::chrono::steady_clock::now();

        parseMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        decodeMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double base = median(parseMs);
    const double full = median(decodeMs);
    std::printf("rest_decode: %d runs, %lld bytes, 1000 notices\n", runs, static_cast<long long>(body.size()));
    std::printf("  QJsonDocument::fromJson alone      %8.3f ms (median)\n", base);
    std::printf("  of which the reply parse           %8.3f ms (median)\n", median(replyMs));
    std::printf("  reply parse + records (app path)   %8.3f ms (median)\n", full);
    std::printf("  ratio app path / fromJson          %8.2f\n", base > 0 ? full / base : 0.0);
    return sink > 0 ? 0 : 1;
}

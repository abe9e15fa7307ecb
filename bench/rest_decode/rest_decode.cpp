// ./pavo bench rest_decode [--rounds N] [--smoke]
//
// A notice list of 1,000 notices from the reply body to notice records, the
// way an operation that names its records gets them: the body judged as the
// transport judges it (the parsed JSON handed over as it is), then
// csDecodeReply into CSRecords<CSPavoNewsInfo> through the records' field
// table. The baseline is QJsonDocument::fromJson of the same bytes alone.
//
// Both run on this thread and are timed with its CPU time; in every round
// they take turns reply by reply, the one that goes first alternating. Correctness: every run gives 1,000 records, and before
// timing the records read straight from the parsed JSON must describe
// themselves exactly like the records read from the maps-and-lists form.
//
// For information, the maps-and-lists form the client's own signatures hand
// over (the whole document converted, then each element decoded) is measured
// against the same baseline; it has no goal. A short run (--smoke) does the
// same work in two rounds.
#include "bench_harness.h"

#include "pavo/appcore/CSPavoInterpreter.h"
#include "pavo/appcore/CSPavoSchoolDayRecords.h"
#include "pavo/appcore/WFHttpClient.h"
#include "pavo/appcore/requests/CSRestOperation.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <functional>

namespace {

constexpr int kNotices = 1000;
constexpr int kRunsPerMeasurement = 8;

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

// The records as an operation naming CSRecords<CSPavoNewsInfo> gets them.
CSRecords<CSPavoNewsInfo> recordsFromJson(const QByteArray& body) {
    WFHttpError error;
    const std::optional<QVariant> reply = WFHttpClient::parseReplyJson(body, &error);
    bench::gate(reply.has_value(), "the reply did not parse: %s", qPrintable(error.localizedDescription));
    CSRecords<CSPavoNewsInfo> records;
    bench::gate(csDecodeReply(*reply, records), "the reply is not a list");
    return records;
}

// The records decoded from the maps-and-lists form, element by element.
CSRecords<CSPavoNewsInfo> recordsFromMaps(const QByteArray& body) {
    const std::optional<QVariant> reply = WFHttpClient::parseReplyBody(body);
    bench::gate(reply.has_value(), "the reply did not parse");
    CSRecords<CSPavoNewsInfo> records;
    for (const QVariant& item : reply->toList()) records.append(CSPavoInterpreter::decodeNewsInfo(item));
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    bench::shortRunFrom(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = bench::roundsFrom(argc, argv);
    const QByteArray body = noticeReply(kNotices);

    // The two forms give the same records.
    {
        const CSRecords<CSPavoNewsInfo> direct = recordsFromJson(body);
        const CSRecords<CSPavoNewsInfo> maps = recordsFromMaps(body);
        bench::gate(direct.size() == kNotices && maps.size() == kNotices, "%lld and %lld records from %d notices",
                    static_cast<long long>(direct.size()), static_cast<long long>(maps.size()), kNotices);
        for (int i = 0; i < kNotices; ++i)
            bench::gate(direct[i]->description() == maps[i]->description(), "record %d differs between the forms", i);
    }

    std::printf("rest_decode: %d notices (%lld bytes) to notice records, against QJsonDocument::fromJson alone;\n"
                "this thread's CPU time per reply (%d replies of each per round)\n",
                kNotices, static_cast<long long>(body.size()), kRunsPerMeasurement);

    qsizetype sink = 0;
    const auto parseAlone = [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        sink += doc.array().size();
    };
    const auto toRecords = [&] {
        const CSRecords<CSPavoNewsInfo> records = recordsFromJson(body);
        bench::gate(records.size() == kNotices, "%lld records from %d notices", static_cast<long long>(records.size()),
                    kNotices);
        sink += records.size();
    };
    const auto toMapsThenRecords = [&] {
        const CSRecords<CSPavoNewsInfo> records = recordsFromMaps(body);
        bench::gate(records.size() == kNotices, "%lld records from %d notices", static_cast<long long>(records.size()),
                    kNotices);
        sink += records.size();
    };
    // One round: the two take turns reply by reply (the one that goes first alternating by reply
    // and by round), each timed on this thread's CPU clock; the round's costs are their means.
    const auto compare = [&](bench::Comparison& c, const std::function<void()>& subject) {
        for (int round = 0; round < rounds; ++round) {
            double base = 0, subj = 0;
            for (int k = 0; k < kRunsPerMeasurement; ++k) {
                auto timeBase = [&] { base += bench::threadCpuPerRun(1, parseAlone); };
                auto timeSubject = [&] { subj += bench::threadCpuPerRun(1, subject); };
                if ((k + round) % 2 == 0) {
                    timeBase();
                    timeSubject();
                } else {
                    timeSubject();
                    timeBase();
                }
            }
            c.add(base / kRunsPerMeasurement, subj / kRunsPerMeasurement);
        }
    };
    parseAlone();  // warm-up
    toRecords();

    bench::Comparison records;
    records.title = "reply to records (the operations' path)";
    records.baselineName = "QJsonDocument::fromJson";
    records.subjectName = "parsed reply -> field tables -> records";
    compare(records, toRecords);
    const bench::Goal goal = bench::Goal::AtMost(2.0);
    records.print(&goal);

    bench::Comparison maps;
    maps.title = "for information, no goal: the whole document as maps and lists, then records";
    maps.baselineName = "QJsonDocument::fromJson";
    maps.subjectName = "maps and lists -> field tables -> records";
    compare(maps, toMapsThenRecords);
    maps.print();

    bench::gate(sink > 0, "nothing was decoded");
    std::printf("check: %d records from %d notices in every run; both forms give the same records\n", kNotices, kNotices);
    return bench::finish();
}
